/*
 * orvauto's entry on int 21h while ORVANE.EXE runs. Two calls of the child are answered here:
 * function 07h (read a key without echo), which gets the next key of the run, and function 40h on
 * handle 1 (write to standard output), which is kept from the report. Every other call goes on to
 * the handler that was on the vector before, with every register as the caller left it, by a far
 * jump: DOS then returns straight to the caller (EXEC and the end of the process included).
 *
 * An answered call keeps the caller's registers in orvauto's segment, switches to a private stack
 * there (DOS may be running the child on any stack, and C++ code needs SS = DS), calls the body
 * and returns AX as the body left it, with the carry flag clear, as DOS answers both calls.
 */
#include "platform/dos/entry_frame.inc"

	.code16
	.section .text.orvauto_int21_entry, "ax"
	.globl	orvauto_int21_entry
orvauto_int21_entry:
	cmpb	$0x07, %ah
	je	1f
	cmpb	$0x40, %ah
	jne	9f
	cmpw	$1, %bx
	je	1f
9:	ljmpw	*%cs:orvauto_dos_int21

1:	movw	%ax, %cs:orvauto_call_ax
	movw	%cx, %cs:orvauto_call_cx
	movw	%dx, %cs:orvauto_call_dx
	movw	%ds, %cs:orvauto_call_ds
	ENTER_ON_OWN_STACK orvauto_hook_stack_top, orvauto_int21_body
	movw	%cs:orvauto_call_ax, %ax
	pushw	%bp
	movw	%sp, %bp
	andw	$0xFFFE, 6(%bp)			/* the carry flag of the FLAGS that iret takes back */
	popw	%bp
	iret

	.section .bss.orvauto_hook_stack, "aw", @nobits
	.balign	16
orvauto_hook_stack:
	.space	1024
	.globl	orvauto_hook_stack_top
orvauto_hook_stack_top:

	.section .note.GNU-stack, "", @progbits
