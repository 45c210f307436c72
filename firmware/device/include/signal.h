/* mspgcc programs include <signal.h> for interrupt(V). */
#include <legacymsp430.h>
