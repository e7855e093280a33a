// One pass of the soak over the RK block.
#pragma once

#include <stdint.h>

// Makes each RK channel of the card at `base` all outputs in turn, writes every byte value to its
// data register and reads it back, writes the status line after each channel and makes the
// channel all inputs again. Returns the error count after the pass: `errors` plus the mismatches.
// Both counts go on in unsigned 32 bits, wrapping as they must; the status line shows them as
// signed decimals, so past 2147483647 they read as negative numbers.
uint32_t soak_pass(uint16_t base, uint32_t pass_number, uint32_t errors);
