#include "orvane/test_rk.h"

#include "board/platform.h"
#include "board/regs.h"
#include "orvane/hookup.h"
#include "orvane/orvane.h"

namespace {

far_addr_t ORVANE_OldInterrupt_RK;
// 1 when the upper half of the handler's first read of RK channel 3 equals the lower half of its
// second, 2 otherwise; nothing reads it and no result depends on it.
volatile uint8_t InterruptFlag;

const char kDot[] = ".";

uint16_t dir(uint8_t channel) {
  return rk_direction_register(ORVANE_BASE, channel);
}
uint16_t data(uint8_t channel) {
  return rk_data_register(ORVANE_BASE, channel);
}

void ORVANE_Interrupt_RK() {
  const uint8_t first = port_in(data(3));
  const uint8_t second = port_in(data(3));
  InterruptFlag = (uint8_t)((first >> 4) == (second & 0x0F) ? 1 : 2);
  port_out(data(3), 0xF0);
  port_out(data(3), 0x00);
  end_of_interrupt();
}

}  // namespace

uint8_t Test_ORVANE_RK() {
  hook_up(ORVANE_Interrupt_RK, &ORVANE_OldInterrupt_RK, 0, 0);

  // Stage A: RK channel 1 drives RK channel 2. RK channel 2 is made all inputs first: a run
  // before this one left it all outputs, and it would read back its own latch while the plug
  // drove the two channels against each other.
  port_out(dir(2), RK_DIR_ALL_INPUTS);
  port_out(dir(1), RK_DIR_ALL_OUTPUTS);
  port_out(dir(3), RK_DIR_LOW_OUTPUTS);
  for (uint16_t i = 0; i <= 0xFF; ++i) {
    port_out(data(1), (uint8_t)i);
    if (port_in(data(2)) != (uint8_t)i) {
      unhook(&ORVANE_OldInterrupt_RK);
      return RESULT_DATA_ERRORS;
    }
  }
  InterruptFlag = 0;
  stdout_write(kDot);
  unhook(&ORVANE_OldInterrupt_RK);

  // Stage B: RK channel 2 drives RK channel 1.
  port_out(dir(1), RK_DIR_ALL_INPUTS);
  port_out(dir(2), RK_DIR_ALL_OUTPUTS);
  port_out(dir(3), RK_DIR_HIGH_OUTPUTS);
  for (uint16_t j = 0; j <= 0xFF; ++j) {
    port_out(data(2), (uint8_t)j);
    if (port_in(data(1)) != (uint8_t)j) return RESULT_DATA_ERRORS;
  }

  // Stage C: the upper half of RK channel 3 drives its lower half.
  for (uint8_t k = 0; k <= 0x0F; ++k) {
    port_out(data(3), (uint8_t)(k << 4));
    if ((port_in(data(3)) & 0x0F) != k) return RESULT_DATA_ERRORS;
  }
  stdout_write(kDot);
  return RESULT_PASSED;
}
