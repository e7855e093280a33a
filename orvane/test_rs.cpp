#include "orvane/test_rs.h"

#include "board/platform.h"
#include "board/regs.h"
#include "orvane/hookup.h"
#include "orvane/orvane.h"

namespace {

const uint32_t kBytesPerChannel = 100000;
const uint32_t kBytesPerDot = 10000;
const uint16_t kPollMs = 50;

// Shared with the handler; the test writes it all before the hook-up, then only reads the counts.
uint16_t COM1_BASE;
uint16_t COM2_BASE;
uint8_t TestMode;
volatile uint32_t ORVANE_TotalRecCOM1;
volatile uint32_t ORVANE_TotalRecCOM2;
volatile uint32_t ORVANE_TotalError;
volatile uint8_t ORVANE_DataByteCOM1;
volatile uint8_t ORVANE_DataByteCOM2;
far_addr_t ORVANE_OldInterrupt;

bool byte_waiting(uint16_t channel) {
  return (port_in((uint16_t)(channel + UART_IIR)) & UART_IIR_ID_MASK) == UART_IIR_RDI;
}

// Each channel checks what it got against what the other sent last, and answers from its own
// counter, never with the byte it got. The first channel falls silent after its 100000th byte.
void ORVANE_Interrupt() {
  if (byte_waiting(COM1_BASE)) {
    ORVANE_TotalRecCOM1 = ORVANE_TotalRecCOM1 + 1;
    if (port_in((uint16_t)(COM1_BASE + UART_RBR)) != ORVANE_DataByteCOM2) {
      ORVANE_TotalError = ORVANE_TotalError + 1;
    }
    ORVANE_DataByteCOM1 = (uint8_t)(ORVANE_DataByteCOM1 + 1);
    if (ORVANE_TotalRecCOM1 != kBytesPerChannel) {
      port_out((uint16_t)(COM1_BASE + UART_THR), ORVANE_DataByteCOM1);
    }
  }
  if (byte_waiting(COM2_BASE)) {
    ORVANE_TotalRecCOM2 = ORVANE_TotalRecCOM2 + 1;
    if (port_in((uint16_t)(COM2_BASE + UART_RBR)) != ORVANE_DataByteCOM1) {
      ORVANE_TotalError = ORVANE_TotalError + 1;
    }
    ORVANE_DataByteCOM2 = (uint8_t)(ORVANE_DataByteCOM2 + 1);
    port_out((uint16_t)(COM2_BASE + UART_THR), ORVANE_DataByteCOM2);
  }
  end_of_interrupt();
}

}  // namespace

uint8_t Test_ORVANE(uint16_t com1, uint16_t com2, uint8_t mode) {
  COM1_BASE = com1;
  COM2_BASE = com2;
  TestMode = mode;
  ORVANE_TotalRecCOM1 = 0;
  ORVANE_TotalRecCOM2 = 0;
  ORVANE_TotalError = 0;
  ORVANE_DataByteCOM1 = 0;
  ORVANE_DataByteCOM2 = 0;
  uint8_t dot_decade = 0;

  uart_setup(COM1_BASE);
  uart_setup(COM2_BASE);
  uart_discard(COM1_BASE);
  uart_discard(COM2_BASE);
  hook_up(ORVANE_Interrupt, &ORVANE_OldInterrupt, COM1_BASE, COM2_BASE);
  uart_interrupts(COM1_BASE, UART_IER_RDI);
  uart_interrupts(COM2_BASE, UART_IER_RDI);
  if (TestMode == TEST_MODE_RS422) {
    uart_modem_control(COM1_BASE, UART_MCR_DTR);
    uart_modem_control(COM2_BASE, UART_MCR_DTR);
  }
  port_out((uint16_t)(COM1_BASE + UART_THR), 0x00);

  // The poll ends when both counts are complete, or when the first channel's count stands still
  // for a whole wait: a stall. A stray byte on a line puts a second byte into circulation, and
  // the counts may then run past 100000 with bytes still flowing, which neither test ends. So a
  // pass that starts with a count past the end and sees the first channel's count move ends the
  // poll as a data fault; one in which it stands still is a stall like any other.
  bool overrun = false;
  for (;;) {
    const uint32_t rec1 = read_count(&ORVANE_TotalRecCOM1);
    const uint32_t rec2 = read_count(&ORVANE_TotalRecCOM2);
    if (rec1 == kBytesPerChannel && rec2 == kBytesPerChannel) break;
    const bool past_end = rec1 > kBytesPerChannel || rec2 > kBytesPerChannel;
    const uint32_t snapshot = read_count(&ORVANE_TotalRecCOM1);
    const uint32_t decade = read_count(&ORVANE_TotalRecCOM1) / kBytesPerDot;
    if (decade != dot_decade) {
      stdout_write(".");
      dot_decade = (uint8_t)decade;
    }
    wait_ms(kPollMs);
    if (read_count(&ORVANE_TotalRecCOM1) == snapshot) break;
    if (past_end) {
      overrun = true;
      break;
    }
  }

  uart_interrupts(COM1_BASE, UART_IER_NONE);
  uart_interrupts(COM2_BASE, UART_IER_NONE);
  unhook(&ORVANE_OldInterrupt);

  // A stall outranks errors: whatever was counted before it, the plug is what to check.
  if (overrun) return RESULT_DATA_ERRORS;
  if (ORVANE_TotalRecCOM1 != kBytesPerChannel || ORVANE_TotalRecCOM2 != kBytesPerChannel) {
    return RESULT_TIMEOUT;
  }
  return ORVANE_TotalError != 0 ? RESULT_DATA_ERRORS : RESULT_PASSED;
}
