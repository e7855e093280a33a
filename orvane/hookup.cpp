/*
 * Programs UART channels and lends the card's interrupt vector to a test's handler. hook_up keeps
 * a pointer to the caller's saved vector, so that variable must outlive the hook. If the user
 * breaks, undo_on_break works from that pointer and the noted channels.
 */
#include "orvane/hookup.h"

#include "board/regs.h"
#include "orvane/orvane.h"

namespace {

// What a user break must undo while a handler is hooked.
const far_addr_t *g_saved_vector = nullptr;
uint16_t g_channels[2];

uint8_t card_vector() {
  return int_vect[ORVANE_IRQ];
}

// The channels are silenced before the old vector returns, so that their interrupts do not reach a
// handler that knows nothing of them.
void undo_on_break() {
  for (uint16_t channel : g_channels) {
    if (channel != 0) port_out((uint16_t)(channel + UART_IER), UART_IER_NONE);
  }
  if (g_saved_vector != nullptr) set_vector(card_vector(), *g_saved_vector);
  g_saved_vector = nullptr;
}

}  // namespace

void uart_setup(uint16_t channel) {
  port_out((uint16_t)(channel + UART_LCR), UART_LCR_DLAB);
  port_out((uint16_t)(channel + UART_DLL), UART_DIVISOR_LOW);
  port_out((uint16_t)(channel + UART_DLM), UART_DIVISOR_HIGH);
  port_out((uint16_t)(channel + UART_LCR), UART_LCR_8N1);
  port_out((uint16_t)(channel + UART_MCR), UART_MCR_OUT2);
}

void uart_discard(uint16_t channel) {
  (void)port_in((uint16_t)(channel + UART_RBR));
}

void uart_interrupts(uint16_t channel, uint8_t ier) {
  port_out((uint16_t)(channel + UART_IER), ier);
}

void uart_modem_control(uint16_t channel, uint8_t mcr) {
  port_out((uint16_t)(channel + UART_MCR), mcr);
}

void hook_up(isr_body_t handler, far_addr_t *saved, uint16_t channel1, uint16_t channel2) {
  port_out(PIC_SLAVE_IMR, PIC_MASK_ALL);
  port_out(PIC_MASTER_IMR, PIC_MASK_ALL);
  *saved = get_vector(card_vector());
  // Filled in before the cleanup is registered, which must find both ready.
  g_saved_vector = saved;
  g_channels[0] = channel1;
  g_channels[1] = channel2;
  set_break_cleanup(undo_on_break);
  set_vector(card_vector(), handler_address(handler));
  port_out(PIC_MASTER_IMR, PIC_MASK_NONE);
  port_out(PIC_SLAVE_IMR, PIC_MASK_NONE);
}

void unhook(const far_addr_t *saved) {
  // Restored first: a break before the next line merely restores the same vector again.
  set_vector(card_vector(), *saved);
  set_break_cleanup(nullptr);
  g_saved_vector = nullptr;
}

void end_of_interrupt() {
  port_out(PIC_SLAVE_COMMAND, PIC_EOI);
  port_out(PIC_MASTER_COMMAND, PIC_EOI);
}
