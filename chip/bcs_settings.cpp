#include "chip/bcs_settings.h"

uint32_t bcs_lfxt1_hz = 32768;
uint32_t bcs_xt2_hz = 0;
