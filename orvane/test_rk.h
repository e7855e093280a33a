// The RK block check through the loopback plug on X3: RK channel 1 drives RK channel 2, then
// RK channel 2 drives RK channel 1, then the upper half of RK channel 3 drives its lower half.
#pragma once

#include <stdint.h>

uint8_t Test_ORVANE_RK();
