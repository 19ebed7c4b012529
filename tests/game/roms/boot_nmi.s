; Boots from the reset vector, records the CPU state the reset left, then
; counts NMIs.
;
; WRAM:
;   $0000 (16-bit)  NMIs taken
;   $0002 (16-bit)  times the main loop woke from WAI
;   $0010           P as the reset left it
;   $0011           1 when the CPU was in emulation mode (the carry XCE gives back)
;   $0012 (16-bit)  S as the reset left it
;   $0014 (16-bit)  D
;   $0016           DB

.include "cartridge.inc"

NMI_COUNT  = $0000
WAKE_COUNT = $0002
BOOT_P     = $0010
BOOT_E     = $0011
BOOT_S     = $0012
BOOT_D     = $0014
BOOT_DB    = $0016

cartridge_header "BRINDLE BOOT NMI"
cartridge_vectors nmi, reset

.segment "CODE"
.a8
.i8
reset:
  php                 ; before anything else changes P
  pla
  sta BOOT_P
  phd
  pla
  sta BOOT_D
  pla
  sta BOOT_D + 1
  phb
  pla
  sta BOOT_DB
  clc
  xce                 ; native mode; the carry now holds the old E
  lda #0
  rol a
  sta BOOT_E

  rep #$30
  .a16
  .i16
  tsc                 ; every push above was pulled again: S is still the reset's
  sta BOOT_S
  ldx #$1FFF
  txs
  stz NMI_COUNT
  stz WAKE_COUNT
  sep #$20
  .a8
  lda #$80
  sta NMITIMEN        ; NMI at every vblank
  rep #$20
  .a16
main:
  wai
  inc WAKE_COUNT
  bra main

nmi:
  rep #$20
  pha
  inc NMI_COUNT
  sep #$20
  lda RDNMI           ; acknowledge
  rep #$20
  pla
  rti
