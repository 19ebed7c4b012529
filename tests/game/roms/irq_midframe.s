; Mid-frame changes timed by the H/V timer IRQ, as a status bar or a raster
; effect makes them.
;
; BG1 (mode 0) shows vertical stripes: pixels 0-3 of every tile in colour 1
; (white), pixels 4-7 transparent over the backdrop. Each NMI puts the frame's
; starting state back: backdrop red, BG1HOFS 0, the IRQ at line 60.
; The IRQ at line 60 (H 40) loads the backdrop with green by a general DMA to
; CGRAM and moves the IRQ to line 120; the IRQ there writes BG1HOFS = 4.
;
; A console shows lines 1-59 white and red, lines 60-119 white and green, and
; lines 120-224 the same stripes four pixels to the left. A frame drawn at
; once after the frame's run shows every line as the NMI left it: red, not
; scrolled.

.include "cartridge.inc"

BGMODE   = $2105
BG1SC    = $2107
BG12NBA  = $210B
BG1HOFS  = $210D
TM       = $212C
VMDATAL  = $2118
VMDATAH  = $2119
HTIMEL   = $4207
HTIMEH   = $4208
VTIMEL   = $4209
VTIMEH   = $420A
TIMEUP   = $4211

COLOUR_LINE = 60
SCROLL_LINE = 120
IRQ_H       = 10          ; HTIME: H 40 of the line

irq_step = $00            ; 0: the colour IRQ is next, 1: the scroll IRQ

cartridge_header "BRINDLE IRQ MIDFRAME"

.segment "RODATA"
green:
  .word $03E0

.segment "CODE"
reset:
  sei
  clc
  xce
  rep #$10
  .i16
  sep #$20
  .a8
  ldx #$1FFF
  txs
  lda #$80
  sta INIDISP               ; forced blank while VRAM fills

  lda #$80
  sta VMAIN                 ; step after the high byte
  ldx #$0400                ; BG1 map: tile 1 everywhere
  stx VMADDL
  ldx #1024
map:
  lda #$01
  sta VMDATAL
  stz VMDATAH
  dex
  bne map
  ldx #$1008                ; tile 1 at character base $1000: plane 0 = $F0
  stx VMADDL
  ldx #8
tile:
  lda #$F0
  sta VMDATAL
  stz VMDATAH
  dex
  bne tile

  stz BGMODE
  lda #$04
  sta BG1SC                 ; map at word $0400
  lda #$01
  sta BG12NBA               ; characters at word $1000
  lda #$01
  sta TM
  lda #$01
  sta CGADD
  lda #$FF
  sta CGDATA
  lda #$7F
  sta CGDATA                ; colour 1 white

  jsr frame_start_state
  lda #IRQ_H
  sta HTIMEL
  stz HTIMEH
  lda #$0F
  sta INIDISP
  lda #$B0
  sta NMITIMEN              ; NMI, H and V IRQ
  cli
main:
  wai
  bra main

; Backdrop red, no scroll, the colour IRQ next.
frame_start_state:
  stz CGADD
  lda #$1F
  sta CGDATA
  stz CGDATA
  stz BG1HOFS
  stz BG1HOFS
  lda #COLOUR_LINE
  sta VTIMEL
  stz VTIMEH
  stz irq_step
  rts

nmi:
  pha
  lda RDNMI
  jsr frame_start_state
  pla
  rti

irq:
  pha
  lda TIMEUP                ; acknowledge
  lda irq_step
  bne scroll
  stz CGADD
  stz DMAP0                 ; channel 0: A to B, one register
  lda #<CGDATA
  sta BBAD0
  lda #<green
  sta A1T0L
  lda #>green
  sta A1T0L + 1
  stz A1B0
  lda #2
  sta DAS0L
  stz DAS0L + 1
  lda #$01
  sta MDMAEN
  lda #SCROLL_LINE
  sta VTIMEL
  inc irq_step
  pla
  rti
scroll:
  lda #4
  sta BG1HOFS
  stz BG1HOFS
  pla
  rti

ignore_interrupt:
  rti

.segment "VECTORS"
  .word 0, 0
  .word ignore_interrupt  ; $FFE4 COP
  .word ignore_interrupt  ; $FFE6 BRK
  .word ignore_interrupt  ; $FFE8 ABORT
  .word nmi               ; $FFEA NMI
  .word 0
  .word irq               ; $FFEE IRQ
  .word 0, 0
  .word ignore_interrupt  ; $FFF4 COP
  .word 0
  .word ignore_interrupt  ; $FFF8 ABORT
  .word nmi               ; $FFFA NMI
  .word reset             ; $FFFC RESET
  .word ignore_interrupt  ; $FFFE IRQ and BRK
