/*
 * Drives one RK channel at a time as outputs and counts the bytes that read back wrong.
 */
#include "kettor/soak.h"

#include "board/platform.h"
#include "board/regs.h"

uint32_t soak_pass(uint16_t base, uint32_t pass_number, uint32_t errors) {
  for (uint8_t channel = 1; channel <= 3; ++channel) {
    const uint16_t dir = rk_direction_register(base, channel);
    const uint16_t data = rk_data_register(base, channel);
    port_out(dir, RK_DIR_ALL_OUTPUTS);
    // v is 16 bits wide because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (uint16_t v = 0; v <= 0xFF; ++v) {
      port_out(data, (uint8_t)v);
      if (port_in(data) != (uint8_t)v) ++errors;
    }
    stdout_write("Выполнено проходов %ld, из них ошибок: %ld\r", (int32_t)pass_number,
                 (int32_t)errors);
    port_out(dir, RK_DIR_ALL_INPUTS);
  }
  return errors;
}
