; Two compressed streams through an SDD-1 board's decompressor by DMA.
;
; The header names an SDD-1 board (map mode $32, chip type $43). The image
; leaves $4000-$7FBF free: the test puts stream A at $4000 and stream B at
; $6000, which banks $C0-$CF show at $C0:4000 and $C0:6000 (ROM block 0).
; At boot, with the screen blanked, $4800 and $4801 enable and arm channels
; 0 and 1, and one MDMAEN write moves
;   stream A (1024 bytes) through channel 0 into WRAM $7E:2000 by WMDATA;
;   stream B (1024 bytes) through channel 1 into VRAM from word $1000
;     ($2118/$2119, mode 1).
; Then WRAM $7E:0000 = $5A says the program got past the transfer.

.include "cartridge.inc"

SDD1_ENABLE = $4800
SDD1_ARM    = $4801
STREAM_BYTES = 1024

.segment "HEADER"
  .byte "BRINDLE SDD1 STREAM"
  .res 21 - .strlen("BRINDLE SDD1 STREAM"), ' '
  .byte $32          ; map mode: SDD-1 board, FastROM
  .byte $43          ; chip type: ROM and SDD-1
  .byte $05          ; ROM size: 32 KiB
  .byte $00          ; SRAM size: none
  .byte $01          ; region
  .byte $00          ; developer
  .byte $00          ; version
  .word $FFFF        ; checksum complement
  .word $0000        ; checksum

cartridge_vectors ignore_interrupt, reset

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
  sta INIDISP
  sta VMAIN
  lda #$03
  sta SDD1_ENABLE
  sta SDD1_ARM

  ; Channel 0: stream A -> WMDATA at $7E:2000.
  ldx #$2000
  stx WMADDL
  stz WMADDH
  stz DMAP0
  lda #$80
  sta BBAD0
  ldx #$4000
  stx A1T0L
  lda #$C0
  sta A1B0
  ldx #STREAM_BYTES
  stx DAS0L

  ; Channel 1: stream B -> VMDATAL/VMDATAH from word $1000.
  ldx #$1000
  stx VMADDL
  lda #$01
  sta DMAP0 + $10
  lda #$18
  sta BBAD0 + $10
  ldx #$6000
  stx A1T0L + $10
  lda #$C0
  sta A1B0 + $10
  ldx #STREAM_BYTES
  stx DAS0L + $10

  lda #$03
  sta MDMAEN
  lda #$5A
  sta $0000
main:
  bra main
