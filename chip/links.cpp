#include "chip/links.h"

void (*link_timer_out)(unsigned timer, unsigned block, bool level) = nullptr;
void (*link_comp_a_out)(bool level) = nullptr;
void (*link_port_select)(unsigned port) = nullptr;
void (*link_port_write)() = nullptr;
