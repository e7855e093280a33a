// The card's register map, shared by orvane and kettor.
//
// Every address is a 16-bit port number: the card's base plus an offset, summed in 16 bits.
// Six UART channels of eight addresses each follow one another from the base; the RK block's
// six registers follow channel 6 directly.
#pragma once

#include <stdint.h>

// UART channels: channel k (1 to 6) at base + 8 * (k - 1).
inline uint16_t channel_address(uint16_t base, uint8_t channel) {
  return (uint16_t)(base + 8u * (uint16_t)(channel - 1u));
}

// UART registers, offsets from the channel address (8250/16450 register set).
enum {
  UART_RBR = 0,  // read, DLAB 0: the received byte
  UART_THR = 0,  // write, DLAB 0: the byte to send
  UART_DLL = 0,  // write, DLAB 1: divisor latch, low byte
  UART_DLM = 1,  // write, DLAB 1: divisor latch, high byte
  UART_IER = 1,  // write, DLAB 0: interrupt enable
  UART_IIR = 2,  // read: interrupt identification
  UART_LCR = 3,  // line control
  UART_MCR = 4,  // modem control
};

enum {
  UART_LCR_DLAB = 0x80,  // divisor latch access: +0 and +1 reach the divisor
  UART_LCR_8N1 = 0x03,   // 8 data bits, no parity, 1 stop bit, DLAB clear
  UART_DIVISOR_LOW = 0x01,
  UART_DIVISOR_HIGH = 0x00,  // divisor 1: the highest rate the channel's clock allows
  UART_IER_RDI = 0x01,       // interrupt when a received byte is available
  UART_IER_NONE = 0x00,
  UART_IIR_ID_MASK = 0x06,  // only bits 1 and 2 are looked at
  UART_IIR_RDI = 0x04,      // a received byte is waiting
  UART_MCR_OUT2 = 0x08,     // the state in which the RS-232 tests run
  UART_MCR_DTR = 0x01,      // channels 5 and 6 in RS-422 or RS-485
  UART_MCR_NONE = 0x00,
};

// RK block: channel n (1 to 3) has its direction register at base + 0x30 + 2 * (n - 1) and its
// data register at the address above it. A set direction bit makes that line an output.
enum {
  RK1_DIR = 0x30,
  RK1_DATA = 0x31,
  RK2_DIR = 0x32,
  RK2_DATA = 0x33,
  RK3_DIR = 0x34,
  RK3_DATA = 0x35,
};

enum {
  RK_DIR_ALL_INPUTS = 0x00,
  RK_DIR_ALL_OUTPUTS = 0xFF,
  RK_DIR_LOW_OUTPUTS = 0x0F,   // lines 0 to 3 outputs, 4 to 7 inputs
  RK_DIR_HIGH_OUTPUTS = 0xF0,  // lines 4 to 7 outputs, 0 to 3 inputs
};

inline uint16_t rk_direction_register(uint16_t base, uint8_t channel) {
  return (uint16_t)(base + RK1_DIR + 2u * (uint16_t)(channel - 1u));
}
inline uint16_t rk_data_register(uint16_t base, uint8_t channel) {
  return (uint16_t)(rk_direction_register(base, channel) + 1u);
}

// The two 8259A interrupt controllers of the PC.
enum {
  PIC_MASTER_COMMAND = 0x20,
  PIC_MASTER_IMR = 0x21,
  PIC_SLAVE_COMMAND = 0xA0,
  PIC_SLAVE_IMR = 0xA1,
};

enum {
  PIC_EOI = 0x20,  // non-specific end of interrupt
  PIC_MASK_ALL = 0xFF,
  PIC_MASK_NONE = 0x00,
};

// Interrupt vector number of each IRQ line; 0 stands at the lines that orvane refuses.
extern const uint8_t int_vect[16];
