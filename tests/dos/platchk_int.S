/*
 * platchk_int66(): raises int 66h with every register of the interrupted code set to a known
 * value, DS, ES, FS and GS included, and the direction flag set; returns a mask of what came back
 * changed (0: nothing).
 *   bit 0-3  GS, FS, ES, DS     bit 4-10  EDI, ESI, EBP, ESP, EBX, EDX, ECX     bit 11  EAX
 *   bit 12   the direction flag lost     bit 13  the interrupt flag lost
 */
	.code16
	.section .text.platchk_int66, "ax"
	.globl	platchk_int66
platchk_int66:
	pushal
	pushw	%ds
	pushw	%es
	pushw	%fs
	pushw	%gs
	movl	%esp, platchk_saved_esp
	movl	$0x11111111, %eax
	movl	$0x22222222, %ebx
	movl	$0x33333333, %ecx
	movl	$0x44444444, %edx
	movl	$0x55555555, %esi
	movl	$0x66666666, %edi
	movl	$0x77777777, %ebp
	pushw	$0x1234
	popw	%ds
	pushw	$0x2345
	popw	%es
	pushw	$0x3456
	popw	%fs
	pushw	$0x4567
	popw	%gs
	movl	%esp, %cs:platchk_esp_before
	sti
	std
	int	$0x66
	pushfl
	cld
	pushal
	pushw	%ds
	pushw	%es
	pushw	%fs
	pushw	%gs
	xorl	%edx, %edx

	.macro	CHECK size, offset, value, bit
	cmp\size	$\value, \offset(%esp)
	je	1f
	orl	$(1 << \bit), %edx
1:
	.endm

	CHECK	w, 0, 0x4567, 0
	CHECK	w, 2, 0x3456, 1
	CHECK	w, 4, 0x2345, 2
	CHECK	w, 6, 0x1234, 3
	CHECK	l, 8, 0x66666666, 4
	CHECK	l, 12, 0x55555555, 5
	CHECK	l, 16, 0x77777777, 6
	CHECK	l, 24, 0x22222222, 8
	CHECK	l, 28, 0x44444444, 9
	CHECK	l, 32, 0x33333333, 10
	CHECK	l, 36, 0x11111111, 11
	/* pushal stored ESP as it was after pushfl */
	movl	20(%esp), %eax
	addl	$4, %eax
	cmpl	%cs:platchk_esp_before, %eax
	je	1f
	orl	$(1 << 7), %edx
1:	testl	$0x400, 40(%esp)
	jnz	1f
	orl	$(1 << 12), %edx
1:	testl	$0x200, 40(%esp)
	jnz	1f
	orl	$(1 << 13), %edx
1:	movl	%edx, %cs:platchk_mask
	movl	%cs:platchk_saved_esp, %esp
	popw	%gs
	popw	%fs
	popw	%es
	popw	%ds
	popal
	movl	platchk_mask, %eax
	retl

	.section .bss.platchk_int66, "aw", @nobits
	.balign	4
platchk_saved_esp:
	.space	4
platchk_esp_before:
	.space	4
platchk_mask:
	.space	4

	.section .note.GNU-stack, "", @progbits
