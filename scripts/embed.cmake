# Writes OUTPUT, an assembler file that includes INPUT's bytes as `NAME` (followed by one
# NUL) and defines `NAME_size` as their count. The file is rewritten whenever INPUT changes,
# so the bytes are assembled again.
file(WRITE ${OUTPUT} "/* Generated at build time; do not edit. */
    .section .rodata
    .global ${NAME}
    .global ${NAME}_size
    .balign 16
${NAME}:
    .incbin \"${INPUT}\"
${NAME}_end:
    .byte 0
    .balign 8
${NAME}_size:
    .quad ${NAME}_end - ${NAME}
    .section .note.GNU-stack,\"\",@progbits
")
