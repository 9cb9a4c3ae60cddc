; A homebrew NSF for the player's tests: two songs. Song 1 plays a C major scale on the
; first pulse channel, one note every 15 calls of play, with the triangle an octave below;
; song 2 holds A4 (440 Hz). The header's play period is 0, which players must survive.

.segment "HEADER"
    .byte "NESM", $1A, 1         ; signature, version
    .byte 2, 1                   ; two songs, the first first
    .word $8000, init, play      ; load, init, play
title:
    .byte "Scale test"
    .res 32 - (* - title), 0
artist:
    .byte "Koru"
    .res 32 - (* - artist), 0
copyright:
    .byte "2026 Koru tests"
    .res 32 - (* - copyright), 0
    .word 0                      ; NTSC play period: 0
    .byte 0, 0, 0, 0, 0, 0, 0, 0 ; no bank switching
    .word 0                      ; PAL period
    .byte 0                      ; NTSC
    .byte 0                      ; no expansion chips
    .byte 0, 0, 0, 0

.segment "ZEROPAGE"
song:  .res 1
tick:  .res 1
note:  .res 1

.segment "CODE"
init:
    sta song
    lda #0
    sta tick
    sta note
    lda #$0F
    sta $4015
    lda #$BF                     ; pulse 1: duty 2, constant volume 15
    sta $4000
    lda #$08                     ; no sweep
    sta $4001
    lda #$FF                     ; triangle: linear counter held
    sta $4008
    ldx #0
    lda song
    beq :+
    ldx #8                       ; song 2: the A in the table
:   jsr setNote
    rts

play:
    lda song
    bne done                     ; song 2 holds its note
    inc tick
    lda tick
    cmp #15
    bne done
    lda #0
    sta tick
    ldx note
    inx
    cpx #8
    bne :+
    ldx #0
:   stx note
    jsr setNote
done:
    rts

; X: index into the period table.
setNote:
    lda periods,x
    sta $4002
    sta $400A
    lda periodsHigh,x
    ora #$08
    sta $4003
    sta $400B
    rts

; C4 D4 E4 F4 G4 A4 B4 C5, then A4 (440 Hz): 1789773 / (16 * f) - 1.
periods:     .byte <427, <380, <338, <319, <284, <253, <225, <212, <253
periodsHigh: .byte >427, >380, >338, >319, >284, >253, >225, >212, >253
