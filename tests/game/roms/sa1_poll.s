; The main CPU polls I-RAM for a byte the SA-1 stores after DELAY turns of a
; loop, then notes the line it saw it on (wake_line) and sets `done`.

.include "cartridge.inc"

CCNT  = $2200
CRV   = $2203
SIWP  = $222A
OPVCT = $213D
SLHV  = $2137
STAT78 = $213F

DELAY = 5000

wake_line = $0010
done      = $0011
flag      = $3400  ; I-RAM $400, block 4

.segment "CODE"

reset:
  sei
  clc
  xce
  sep #$30
  .a8
  .i8
  stz done
  lda #<sa1_reset
  sta CRV
  lda #>sa1_reset
  sta CRV + 1
  lda #$20
  sta CCNT
  stz CCNT
@poll:
  lda flag
  beq @poll
  lda STAT78
  lda SLHV
  lda OPVCT
  sta wake_line
  inc done
@halt:
  bra @halt

sa1_reset:
  sei
  clc
  xce
  rep #$10
  .i16
  sep #$20
  .a8
  lda #$FF
  sta SIWP
  ldx #DELAY
@delay:
  dex
  bne @delay
  lda #1
  sta flag
@idle:
  bra @idle

  cartridge_header "BRINDLE SA-1 POLL"
  cartridge_vectors ignore_nmi, reset

.segment "CODE"
ignore_nmi:
  rti
