; The MMC3's scanline counter: with the latch at 20 the IRQ comes at the end of picture line
; 19, and its handler turns on greyscale, so lines 0-19 are red and the rest grey. The NMI
; turns colour back on and reloads the counter for the next frame.

.segment "HEADER"
    .byte "NES", $1A, 2, 1, $40, $00, 0, 0, 0, 0, 0, 0, 0, 0   ; mapper 4, 32 KB + 8 KB

PPUCTRL   = $2000
PPUMASK   = $2001
PPUSTATUS = $2002
PPUADDR   = $2006
PPUDATA   = $2007
BANKSEL   = $8000
LATCH     = $C000
RELOAD    = $C001
IRQOFF    = $E000
IRQON     = $E001

.segment "CODE"
reset:
    sei
    cld
    ldx #$FF
    txs
    inx
    stx PPUCTRL
    stx PPUMASK
    stx IRQOFF
    stx BANKSEL
    lda #$40                 ; no frame-counter IRQ from the sound unit
    sta $4017
:   bit PPUSTATUS
    bpl :-
:   bit PPUSTATUS
    bpl :-
    lda #$3F                 ; backdrop blue, colour 1 red
    sta PPUADDR
    lda #$00
    sta PPUADDR
    lda #$11
    sta PPUDATA
    lda #$16
    sta PPUDATA
    lda #20
    sta LATCH
    sta RELOAD
    sta IRQON
    cli
    lda #$88                 ; NMI on; sprites from $1000, so A12 rises once a line
    sta PPUCTRL
    lda #$1E
    sta PPUMASK
forever:
    jmp forever

nmi:
    pha
    lda #$1E
    sta PPUMASK
    sta RELOAD
    pla
    rti

irq:
    pha
    lda #$1F                 ; greyscale
    sta PPUMASK
    sta IRQOFF               ; acknowledge
    sta IRQON
    pla
    rti

.segment "VECTORS"
    .word nmi, reset, irq

.segment "CHARS"
    .res 8, $FF                             ; tile 0 at $0000: colour 1
    .res 8192 - 8, $00
