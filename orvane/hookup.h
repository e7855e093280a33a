// The steps that the interrupt-driven tests share: a UART channel's set-up and discarding read,
// hooking a handler onto the card's vector and taking it off again, and the handler frame's end.
#pragma once

#include <stdint.h>

#include "board/platform.h"

// LCR 0x80, DLL 0x01, DLM 0x00, LCR 0x03, MCR 0x08: divisor 1, 8N1, DLAB clear, OUT2 set.
void uart_setup(uint16_t channel);
// One read of RBR, thrown away.
void uart_discard(uint16_t channel);
void uart_interrupts(uint16_t channel, uint8_t ier);
void uart_modem_control(uint16_t channel, uint8_t mcr);

// Masks both controllers, saves the card's vector into *saved, installs the handler, unmasks
// both. Until unhook, a user break turns off the interrupts of the given channels (up to two;
// 0 for none) and puts the saved vector back before the program ends.
void hook_up(isr_body_t handler, far_addr_t *saved, uint16_t channel1, uint16_t channel2);
void unhook(const far_addr_t *saved);

// The handler frame's last two port writes: end of interrupt to the slave, then the master.
void end_of_interrupt();
