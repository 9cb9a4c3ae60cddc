; The frame benchmark's program: the scroller (tests/nes/programs/scroller.s) with 64
; sprites over the screen and the two pulse channels, the triangle and noise sounding, so
; that one frame does the work of a busy game. NROM-128.
; Zero page: frame counter, pad bits, player position, the hit's result.

.segment "HEADER"
    .byte "NES", $1A, 1, 1, $00, $00, 0, 0, 0, 0, 0, 0, 0, 0

.segment "ZEROPAGE"
frame:   .res 1
pad:     .res 1
playerX: .res 1
playerY: .res 1
nmiDone: .res 1
hits:    .res 1          ; frames in which the sprite 0 hit was seen

PPUCTRL   = $2000
PPUMASK   = $2001
PPUSTATUS = $2002
OAMADDR   = $2003
PPUSCROLL = $2005
PPUADDR   = $2006
PPUDATA   = $2007
OAMDMA    = $4014
JOY1      = $4016
OAM       = $0200

.segment "CODE"
reset:
    sei
    cld
    ldx #$FF
    txs
    inx
    stx PPUCTRL
    stx PPUMASK
    bit PPUSTATUS
:   bit PPUSTATUS            ; two vertical blanks while the picture unit warms up
    bpl :-
    txa
clear:
    sta $00,x
    sta $0300,x
    inx
    bne clear
    lda #$F8                 ; every sprite off the screen
:   sta OAM,x
    inx
    bne :-
:   bit PPUSTATUS
    bpl :-

    ; Palette: background blue, playfield greens, status bar white; sprites red and yellow.
    lda #$3F
    sta PPUADDR
    lda #$00
    sta PPUADDR
    ldx #0
:   lda palette,x
    sta PPUDATA
    inx
    cpx #32
    bne :-

    ; Name tables 0 and 1: rows 0-3 the bar (tile 3), then a checkerboard of tiles 1 and 2
    ; whose columns change every four tiles, so a scroll shows.
    lda #$20
    sta PPUADDR
    lda #$00
    sta PPUADDR
    ldy #0                   ; row
row:
    ldx #0                   ; column
col:
    cpy #4
    bcs field
    lda #3
    bne put
field:
    txa
    lsr
    lsr
    eor rowParity,y
    and #1
    clc
    adc #1
put:
    sta PPUDATA
    inx
    cpx #32
    bne col
    iny
    cpy #30
    bne row
    ldx #64                  ; attributes: palette 0 for the bar, 1 below
:   lda #$55
    cpx #57
    bcc :+
    lda #$00
:   sta PPUDATA
    dex
    bne :--
    ; Name table 1 the same way but with the tiles swapped (a change at the seam).
    ldy #0
row1:
    ldx #0
col1:
    cpy #4
    bcs field1
    lda #3
    bne put1
field1:
    txa
    lsr
    lsr
    eor rowParity,y
    and #1
    eor #1
    clc
    adc #1
put1:
    sta PPUDATA
    inx
    cpx #32
    bne col1
    iny
    cpy #30
    bne row1
    ldx #64
:   lda #$55
    cpx #57
    bcc :+
    lda #$00
:   sta PPUDATA
    dex
    bne :--

    ; Sprite 0: a solid tile at the bottom of the bar, over opaque background.
    lda #24
    sta OAM+0
    lda #1
    sta OAM+1
    lda #$00
    sta OAM+2
    lda #200
    sta OAM+3
    lda #64
    sta playerX
    lda #120
    sta playerY

    ldx #8                   ; sprites 2-63 in diagonal rows over the screen
:   txa
    asl
    sta OAM,x                ; y
    lda #4
    sta OAM+1,x
    txa
    lsr
    lsr
    and #$03
    sta OAM+2,x
    txa
    asl
    asl
    sta OAM+3,x              ; x
    inx
    inx
    inx
    inx
    bne :-
    lda #$0F                 ; pulses, triangle and noise on
    sta $4015
    lda #$40
    sta $4017
    lda #$BF
    sta $4000
    sta $4004
    lda #$FD
    sta $4002
    lda #$A9
    sta $4006
    lda #$08
    sta $4003
    sta $4007
    lda #$FF
    sta $4008
    lda #$40
    sta $400A
    lda #$08
    sta $400B
    lda #$3A
    sta $400C
    lda #$05
    sta $400E
    lda #$08
    sta $400F
    lda #$80                 ; NMI on, background from $0000, sprites from $0000
    sta PPUCTRL
    lda #$1E                 ; background and sprites, left columns too
    sta PPUMASK

main:
    lda #0
    sta nmiDone
:   lda nmiDone
    beq :-
    ; Wait for the last frame's hit to clear, for the hit at the bar's bottom, then scroll
    ; the playfield.
:   bit PPUSTATUS
    bvs :-
:   bit PPUSTATUS
    bvs :+
    lda PPUSTATUS
    and #$80
    beq :-
    jmp main                 ; no hit this frame (vertical blank came first)
:   inc hits
    lda frame
    sta PPUSCROLL
    lda #0
    sta PPUSCROLL
    jsr readPad
    jsr movePlayer
    jmp main

readPad:
    lda #1
    sta JOY1
    lda #0
    sta JOY1
    ldx #8
:   lda JOY1
    lsr
    ror pad                  ; A ends in bit 0
    dex
    bne :-
    rts

movePlayer:
    lda pad
    and #$80                 ; right
    beq :+
    inc playerX
:   lda pad
    and #$40                 ; left
    beq :+
    dec playerX
:   lda pad
    and #$20                 ; down
    beq :+
    inc playerY
:   lda pad
    and #$10                 ; up
    beq :+
    dec playerY
:   lda playerY
    sta OAM+4
    lda #4
    sta OAM+5
    lda #$01
    sta OAM+6
    lda playerX
    sta OAM+7
    rts

nmi:
    pha
    lda #0
    sta OAMADDR
    lda #>OAM
    sta OAMDMA
    lda #0                   ; the bar is never scrolled
    sta PPUSCROLL
    sta PPUSCROLL
    lda #$80
    sta PPUCTRL
    inc frame
    lda #1
    sta nmiDone
    pla
irq:
    rti

palette:
    .byte $11, $30, $30, $30,  $11, $1A, $2A, $0F,  $11, $00, $00, $00,  $11, $00, $00, $00
    .byte $11, $16, $27, $0F,  $11, $28, $16, $0F,  $11, $00, $00, $00,  $11, $00, $00, $00
rowParity:
    .byte 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0

.segment "VECTORS"
    .word nmi, reset, irq

.segment "CHARS"
    .res 16, $00                            ; tile 0: empty
    .res 8, $FF                             ; tile 1: colour 1
    .res 8, $00
    .res 8, $00                             ; tile 2: colour 2
    .res 8, $FF
    .res 8, $FF                             ; tile 3: colour 3
    .res 8, $FF
    .byte $3C, $7E, $FF, $FF, $FF, $FF, $7E, $3C   ; tile 4: a ball, colour 1 ring, 3 inside
    .byte $00, $00, $3C, $3C, $3C, $3C, $00, $00
    .res 8192 - 80, $00
