; Reads the pads twice a frame: the automatic read and a serial read.
;
; NMITIMEN = $81 turns on the NMI and the automatic read at the start of
; vblank. Each NMI waits while HVBJOY bit 0 says the read is still running,
; copies JOY1 and JOY2, then latches port 1 by hand through $4016 and shifts
; its 16 bits in, first bit (B) ending in bit 15 as in JOY1.
;
; WRAM:
;   $0000 (16-bit)  JOY1
;   $0002 (16-bit)  JOY2
;   $0004 (16-bit)  port 1 read serially
;   $0006 (16-bit)  NMIs taken

.include "cartridge.inc"

JOY1_COPY = $0000
JOY2_COPY = $0002
SERIAL1   = $0004
NMI_COUNT = $0006

cartridge_header "BRINDLE PADS"
cartridge_vectors nmi, reset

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
  lda #$81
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
wait_auto_read:
  lda HVBJOY
  and #$01
  bne wait_auto_read
  rep #$20
  .a16
  lda JOY1L
  sta JOY1_COPY
  lda JOY2L
  sta JOY2_COPY
  sep #$20
  .a8

  lda #$01
  sta JOYSER0         ; strobe high: the pads latch their buttons
  stz JOYSER0
  ldx #16
serial:
  lda JOYSER0
  lsr a               ; data line D0 into the carry
  rol SERIAL1
  rol SERIAL1 + 1
  dex
  bne serial

  rep #$30
  .a16
  plx
  pla
  rti
