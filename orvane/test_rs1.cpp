#include "orvane/test_rs1.h"

#include "board/platform.h"
#include "board/regs.h"
#include "orvane/hookup.h"
#include "orvane/orvane.h"

namespace {

const uint32_t kBytes = 100000;
const uint16_t kPollMs = 50;

// Shared with the handler; the test writes it all before the hook-up, then only reads the count.
uint16_t COM_BASE;
volatile uint32_t ORVANE_TotalRecCOM;
volatile uint32_t ORVANE_TotalError_Echo;
volatile uint8_t ORVANE_DataByteCOM;
far_addr_t ORVANE_OldInterrupt_Echo;

void ORVANE_Interrupt_Echo() {
  if ((port_in((uint16_t)(COM_BASE + UART_IIR)) & UART_IIR_ID_MASK) == UART_IIR_RDI) {
    ORVANE_TotalRecCOM = ORVANE_TotalRecCOM + 1;
    if (port_in((uint16_t)(COM_BASE + UART_RBR)) != ORVANE_DataByteCOM) {
      ORVANE_TotalError_Echo = ORVANE_TotalError_Echo + 1;
    }
    ORVANE_DataByteCOM = (uint8_t)(ORVANE_DataByteCOM + 1);
    if (ORVANE_TotalRecCOM != kBytes) port_out((uint16_t)(COM_BASE + UART_THR), ORVANE_DataByteCOM);
  }
  end_of_interrupt();
}

}  // namespace

uint8_t Test_ORVANE_Echo(uint16_t com) {
  COM_BASE = com;
  ORVANE_TotalRecCOM = 0;
  ORVANE_TotalError_Echo = 0;
  ORVANE_DataByteCOM = 0;

  uart_setup(COM_BASE);
  uart_discard(COM_BASE);
  hook_up(ORVANE_Interrupt_Echo, &ORVANE_OldInterrupt_Echo, COM_BASE, 0);
  uart_interrupts(COM_BASE, UART_IER_RDI);
  uart_modem_control(COM_BASE, UART_MCR_DTR);
  port_out((uint16_t)(COM_BASE + UART_THR), 0x00);

  // A stray byte puts a second byte into circulation and the count runs past 100000 with bytes
  // still flowing: that ends the poll too, as a data fault.
  bool overrun = false;
  for (;;) {
    const uint32_t received = read_count(&ORVANE_TotalRecCOM);
    if (received == kBytes) break;
    if (received > kBytes) {
      overrun = true;
      break;
    }
    const uint32_t snapshot = read_count(&ORVANE_TotalRecCOM);
    wait_ms(kPollMs);
    if (read_count(&ORVANE_TotalRecCOM) == snapshot) break;
  }

  uart_interrupts(COM_BASE, UART_IER_NONE);
  unhook(&ORVANE_OldInterrupt_Echo);
  uart_modem_control(COM_BASE, UART_MCR_NONE);

  if (overrun) return RESULT_DATA_ERRORS;
  if (ORVANE_TotalRecCOM != kBytes) return RESULT_TIMEOUT;
  return ORVANE_TotalError_Echo != 0 ? RESULT_DATA_ERRORS : RESULT_PASSED;
}
