/* The player stub's bytes, taken in whole from the file the build made
 * (VEXAPLAY_STUB_FILE). Hidden: only vexaplay.cpp reads them. */
    .section .rodata.vexaplay_stub, "a"
    .balign 16
    .globl vexaplay_stub_begin
    .hidden vexaplay_stub_begin
    .type vexaplay_stub_begin, @object
vexaplay_stub_begin:
    .incbin VEXAPLAY_STUB_FILE
    .globl vexaplay_stub_end
    .hidden vexaplay_stub_end
vexaplay_stub_end:
    .byte 0

    .section .note.GNU-stack, "", @progbits
