/*
 * dosrun's entry on the user timer tick (int 1Ch): the handler found on the vector runs first, as
 * if the tick had reached it directly, then dosrun's own body through its interrupt entry stub,
 * which returns to the interrupted code.
 */
	.code16
	.section .text.dosrun_tick_entry, "ax"
	.globl	dosrun_tick_entry
dosrun_tick_entry:
	pushfw
	lcallw	*%cs:dosrun_old_tick
	ljmpw	*%cs:dosrun_tick_body

	.section .note.GNU-stack, "", @progbits
