// What the portable layer keeps of the console between calls.
#pragma once

#include <stdint.h>

// Reads the start attribute from the cell under the cursor (program start).
void console_start();

// The current text attribute.
uint8_t console_attribute();
