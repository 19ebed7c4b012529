; HDMA on two channels, set up once at boot and left running.
;
; Channel 0, direct, mode 0 (one register): master brightness into INIDISP.
;   Its table (`brightness_table`) gives 15 for lines 0-31 (written once),
;   1, 3, 5, 7 on lines 32-35 (a new byte every line) and 9 from line 36; the
;   end marker leaves the last value for the rest of the frame.
; Channel 1, indirect, mode 3 (CGADD twice, CGDATA twice): the backdrop
;   colour. Its table (`colour_table`) points into WRAM $7E:1000, where the
;   boot code copied `colours`: red for lines 0-63, then green on line 64 and
;   blue from line 65 on.
; With no layer enabled the picture is the backdrop, so each line shows its
; colour at its brightness.

.include "cartridge.inc"

COLOURS = $1000

cartridge_header "BRINDLE HDMA LINES"
cartridge_vectors nmi, reset

.segment "RODATA"
brightness_table:
  .byte $20, $0F              ; 32 lines, one write
  .byte $84, 1, 3, 5, 7       ; 4 lines, a byte each
  .byte $30, $09              ; 48 lines, one write
  .byte $00
colour_table:
  .byte $40                   ; 64 lines, one write of 4 bytes
  .word COLOURS
  .byte $82                   ; 2 lines, 4 bytes each
  .word COLOURS + 4
  .byte $00
colours:
  .byte $00, $00, $1F, $00    ; CGADD 0, CGADD 0, BGR555 $001F: red
  .byte $00, $00, $E0, $03    ; green
  .byte $00, $00, $00, $7C    ; blue
colours_end:

.segment "CODE"
reset:
  sei
  clc
  xce
  rep #$30
  .a16
  .i16
  ldx #$1FFF
  txs
  sep #$20
  .a8

  ldx #colours_end - colours - 1
copy:
  lda colours, x
  sta COLOURS, x
  dex
  bpl copy

  stz DMAP0           ; channel 0: direct, mode 0
  stz BBAD0           ; $2100
  ldx #brightness_table
  stx A1T0L
  stz A1B0

  lda #$43
  sta DMAP0 + $10     ; channel 1: indirect, mode 3
  lda #$21
  sta BBAD0 + $10     ; $2121
  ldx #colour_table
  stx A1T0L + $10
  stz A1B0 + $10
  lda #$7E
  sta DASB0 + $10     ; the bank the table's pointers lead to

  lda #$03
  sta HDMAEN
  lda #$0F
  sta INIDISP
  lda #$80
  sta NMITIMEN
main:
  wai
  bra main

nmi:
  pha
  lda RDNMI
  pla
  rti
