; General DMA at boot and in every NMI.
;
; At boot, with the screen blanked:
;   channel 0 copies the 256-byte `pattern` from ROM into WRAM $7E:2000
;     through WMDATA ($2180), one register (mode 0);
;   channel 1 copies the same bytes into VRAM from word $1000 through
;     $2118/$2119 (mode 1: low byte, high byte);
;   channel 2 fills $7F:0000-$7F:01FF with `fill_byte` (a fixed source).
; Channels 0 and 1 start with one write to MDMAEN; channel 2 needs a WMADD
; of its own, so it starts with a second one.
; Every NMI adds one to the 16-bit counter at $0000 and copies it into VRAM
; word $0000 by DMA, so VRAM always shows the latest count.
;
; pattern[i] = (i * 7 + 3) & $FF.

.include "cartridge.inc"

NMI_COUNT = $0000

cartridge_header "BRINDLE DMA BLOCK"
cartridge_vectors nmi, reset

.segment "RODATA"
pattern:
  .repeat 256, i
    .byte (i * 7 + 3) & $FF
  .endrepeat
fill_byte:
  .byte $A5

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
  stz NMI_COUNT
  sep #$20
  .a8
  lda #$80
  sta INIDISP         ; forced blank while VRAM is written
  sta VMAIN           ; step the VRAM address after the high byte

  ; Channel 0: ROM -> WMDATA, the WRAM address set through WMADD.
  ldx #$2000
  stx WMADDL
  stz WMADDH
  stz DMAP0           ; mode 0, A-bus to B-bus, incrementing
  lda #$80
  sta BBAD0
  ldx #pattern
  stx A1T0L
  stz A1B0
  ldx #256
  stx DAS0L

  ; Channel 1: ROM -> VMDATAL/VMDATAH.
  ldx #$1000
  stx VMADDL
  lda #$01
  sta DMAP0 + $10     ; mode 1
  lda #$18
  sta BBAD0 + $10
  ldx #pattern
  stx A1T0L + $10
  stz A1B0 + $10
  ldx #256
  stx DAS0L + $10

  ; Channel 2: one fixed ROM byte -> WMDATA, 512 times.
  lda #$08
  sta DMAP0 + $20     ; mode 0, fixed source
  lda #$80
  sta BBAD0 + $20
  ldx #fill_byte
  stx A1T0L + $20
  stz A1B0 + $20
  ldx #$0200
  stx DAS0L + $20

  lda #$03
  sta MDMAEN          ; channels 0 and 1
  ldx #$0000
  stx WMADDL
  lda #$01
  sta WMADDH          ; $7F:0000
  lda #$04
  sta MDMAEN          ; channel 2

  lda #$0F
  sta INIDISP
  lda #$80
  sta NMITIMEN
main:
  wai
  bra main

nmi:
  rep #$30
  .a16
  .i16
  pha
  phx
  inc NMI_COUNT
  sep #$20
  .a8
  lda RDNMI
  ; Channel 0 again: the counter (WRAM $7E:0000) -> VRAM word $0000.
  ldx #$0000
  stx VMADDL
  lda #$01
  sta DMAP0
  lda #$18
  sta BBAD0
  ldx #NMI_COUNT
  stx A1T0L
  lda #$7E
  sta A1B0
  ldx #2
  stx DAS0L
  lda #$01
  sta MDMAEN
  rep #$30
  .a16
  plx
  pla
  rti
