/*
 * Entry points of a tiny-model DOS program: the start-up, the interrupt entry stubs, the entry of
 * a user break or a divide error, and the four memory functions that the compiler may call.
 *
 * Plain .code16: every 32-bit operation is spelled out. The C++ code is compiled with -m16
 * (.code16gcc), so its functions are entered with calll and return with retl, take their
 * arguments on the stack in 32-bit slots, and address locals through %esp: the upper half of
 * ESP must be 0 wherever C++ code runs.
 */
#include "platform/dos/dos_start.h"
#include "platform/dos/entry_frame.inc"

	.code16

/* ------------------------------------------------------------------------------------------
 * Start-up. DOS enters with CS:IP and SS:SP from the MZ header (SS = CS, the image's segment)
 * and DS = ES = the PSP's segment. */
	.section .text.start, "ax"
	.globl _start
_start:
	movw	%cs, %ax
	movw	%ax, %ss			/* interrupts are held off for the next instruction */
	movl	$__stack_top, %esp
	movw	%ds, %bx			/* the PSP; C++ keeps EBX */
	movw	%ax, %ds
	movw	%ax, %es
	cld

	/* DOS leaves the memory past the file as it found it. */
	movw	$__bss_start, %di
	movw	$__bss_end, %cx
	subw	%di, %cx
	xorb	%al, %al
	rep stosb

	/* Constructors of static objects, in link order. */
	movw	$__init_array_start, %si
1:	cmpw	$__init_array_end, %si
	jae	2f
	calll	*(%si)				/* C++ keeps ESI */
	addw	$4, %si
	jmp	1b

2:	movzwl	%bx, %ebx
	pushl	%ebx
	calll	dos_start			/* does not return */
3:	hlt
	jmp	3b

/* ------------------------------------------------------------------------------------------
 * A user break (DOS raises int 23h at a call that checks for Ctrl-C or Ctrl-Break) or a divide
 * error (int 0): the program ends through dos_break(), which runs the program's cleanup.
 * Neither returns to the interrupted code, so its registers need not be kept; the interrupted
 * stack is kept as it is when it is the program's own (its frames stay intact below), and the top
 * of the program's stack is taken otherwise. */
	.section .text.dos_break_entry, "ax"
	.globl dos_break_entry
dos_break_entry:
	movw	%cs, %ax
	movw	%ss, %bx
	cmpw	%ax, %bx
	je	1f
	movw	%ax, %ss
	movl	$__stack_top, %esp
	jmp	2f
1:	movzwl	%sp, %esp
	andw	$0xFFFC, %sp
2:	movw	%ax, %ds
	movw	%ax, %es
	cld
	sti
	calll	dos_break			/* does not return */
3:	hlt
	jmp	3b

/* ------------------------------------------------------------------------------------------
 * Interrupt entry stubs: a small fixed pool, each calling the body in its own slot in the frame
 * of entry_frame.inc (every register of the interrupted code kept, the private handler stack) and
 * returning with a 16-bit iret. Handlers never nest (interrupts stay off throughout), so one
 * private stack serves all stubs. */
	.macro	ISR_STUB n
	.section .text.dos_isr_stub\n, "ax"
dos_isr_stub\n:
	ENTER_ON_OWN_STACK dos_isr_stack_top, *dos_isr_slots+4*\n
	iret
	.endm

	.macro	ISR_STUB_ADDRESS n
	.word	dos_isr_stub\n
	.endm

	/* DOS_ISR_STUBS stubs, and the table of their addresses (%: the counter's value). */
	.altmacro
	.set	isr_stub, 0
	.rept	DOS_ISR_STUBS
	ISR_STUB %isr_stub
	.set	isr_stub, isr_stub + 1
	.endr

	.section .rodata.dos_isr_stubs, "a"
	.globl	dos_isr_stubs
	.balign	2
dos_isr_stubs:
	.set	isr_stub, 0
	.rept	DOS_ISR_STUBS
	ISR_STUB_ADDRESS %isr_stub
	.set	isr_stub, isr_stub + 1
	.endr
	.noaltmacro

	.section .bss.dos_isr, "aw", @nobits
	.globl	dos_isr_slots
	.balign	4
dos_isr_slots:
	.space	4 * DOS_ISR_STUBS
	.balign	16
	.globl	dos_isr_stack, dos_isr_stack_top
dos_isr_stack:
	.space	1024
dos_isr_stack_top:

/* ------------------------------------------------------------------------------------------
 * The memory functions that the compiler may emit calls to. ES = DS throughout the program;
 * offsets and counts are 16-bit, so the string instructions use SI, DI and CX. Those that take
 * two blocks and a count keep ESI and EDI for the caller: TWO_BLOCK_ENTRY loads the first block's
 * address into `first`, the second's into `second` and the count into ECX. */
	.macro	TWO_BLOCK_ENTRY first:req, second:req
	pushl	%esi
	pushl	%edi
	movl	12(%esp), \first
	movl	16(%esp), \second
	movl	20(%esp), %ecx
	.endm

	.macro	TWO_BLOCK_RETURN
	popl	%edi
	popl	%esi
	retl
	.endm

	.section .text.memcpy, "ax"
	.globl	memcpy
memcpy:
	TWO_BLOCK_ENTRY %edi, %esi
	movl	%edi, %eax
	rep movsb
	TWO_BLOCK_RETURN

	.section .text.memmove, "ax"
	.globl	memmove
memmove:
	TWO_BLOCK_ENTRY %edi, %esi
	movl	%edi, %eax
	cmpw	%si, %di
	jbe	1f
	/* The destination lies above the source: copy from the end down. */
	addw	%cx, %si
	addw	%cx, %di
	decw	%si
	decw	%di
	std
	rep movsb
	cld
	jmp	2f
1:	rep movsb
2:	TWO_BLOCK_RETURN

	.section .text.memset, "ax"
	.globl	memset
memset:
	pushl	%edi
	movl	8(%esp), %edi
	movl	12(%esp), %eax
	movl	16(%esp), %ecx
	rep stosb
	movl	8(%esp), %eax
	popl	%edi
	retl

	.section .text.memcmp, "ax"
	.globl	memcmp
memcmp:
	TWO_BLOCK_ENTRY %esi, %edi
	xorl	%eax, %eax
	jcxz	1f
	repe cmpsb
	je	1f
	movzbl	-1(%si), %eax
	movzbl	-1(%di), %ecx
	subl	%ecx, %eax
1:	TWO_BLOCK_RETURN

	.section .note.GNU-stack, "", @progbits
