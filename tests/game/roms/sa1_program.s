; Both CPUs of an SA-1 cartridge: the main CPU starts the SA-1 and waits in
; WAI; the SA-1 answers each step with its IRQ to the main CPU and a message.
;
; 1. The SA-1 comes out of reset, counts DELAY turns of a loop and sends
;    message 1. The main CPU notes the line it woke on (wake_line) and sends
;    the SA-1 an NMI.
; 2. The SA-1's NMI handler multiplies $1234 by $0100 on the arithmetic unit
;    and sends message 2. The main CPU sends it an IRQ.
; 3. The SA-1's IRQ handler copies `table` from ROM to I-RAM $0200 by DMA,
;    divides -100 by 7 and sends message 3. The main CPU copies the results
;    from I-RAM to WRAM and sets `done`.
;
; The test builds the cartridge around this bank: it writes the SA-1 header
; fields and the checksum. Results, in WRAM: see the labels below.

.include "cartridge.inc"

; SA-1 registers, main CPU side.
CCNT  = $2200
SIE   = $2201
SIC   = $2202
CRV   = $2203
CNV   = $2205
CIV   = $2207
BWPA  = $2226
SIWPM = $2229
SFR   = $2300
; SA-1 side.
SCNT  = $2209
CIE   = $220A
CIC   = $220B
CBWE  = $2227
SIWP  = $222A
DCNT  = $2230
SDA   = $2232
DDA   = $2235
DTC   = $2238
MCNT  = $2250
MA    = $2251
MB    = $2253
MR    = $2306
OPVCT = $213D
SLHV  = $2137
STAT78 = $213F

DELAY = 5000

; WRAM results.
wake_line   = $0010  ; V counter when message 1 woke the main CPU
irq_count   = $0011  ; SA-1 IRQs the main CPU took
messages    = $0012  ; 3 bytes: the message of each
done        = $0015
product     = $0020  ; 4 bytes
quotient    = $0024  ; 2 bytes
remainder   = $0026  ; 2 bytes
nmi_runs    = $0028
irq_runs    = $0029
copied      = $0030  ; 16 bytes

; I-RAM results, as the SA-1 sees them (the main CPU at $3000 + the same).
sa1_product   = $0100
sa1_quotient  = $0104
sa1_remainder = $0106
sa1_nmi_runs  = $0108
sa1_irq_runs  = $0109
sa1_copy      = $0200

.segment "CODE"

;------------------------------------------------------------------------------
; Main CPU
;------------------------------------------------------------------------------

reset:
  sei
  clc
  xce
  sep #$30
  .a8
  .i8
  ldx #$FF
  txs
  stz irq_count
  stz done
  lda #<sa1_reset
  sta CRV
  lda #>sa1_reset
  sta CRV + 1
  lda #<sa1_nmi
  sta CNV
  lda #>sa1_nmi
  sta CNV + 1
  lda #<sa1_irq
  sta CIV
  lda #>sa1_irq
  sta CIV + 1
  lda #$FF
  sta SIWPM
  lda #$80
  sta BWPA
  lda #$80            ; the SA-1's IRQ to the main CPU
  sta SIE
  lda #$20            ; hold the SA-1 in reset...
  sta CCNT
  stz CCNT            ; ...and let it go
  cli
forever:
  wai
  bra forever

main_irq:
  pha
  phx
  lda STAT78          ; the counter latch's byte order starts afresh
  lda SLHV
  lda SFR
  and #$0F
  ldx irq_count
  sta messages, x
  inc irq_count
  tax
  lda #$80
  sta SIC
  cpx #1
  bne @not_one
  lda OPVCT
  sta wake_line
  lda #$10            ; NMI to the SA-1
  sta CCNT
  bra @out
@not_one:
  cpx #2
  bne @not_two
  lda #$80            ; IRQ to the SA-1
  sta CCNT
  bra @out
@not_two:
  cpx #3
  bne @out
  ldx #0
@copy_results:
  lda $3000 + sa1_product, x
  sta product, x
  inx
  cpx #10
  bne @copy_results
  ldx #0
@copy_table:
  lda $3000 + sa1_copy, x
  sta copied, x
  inx
  cpx #16
  bne @copy_table
  lda #1
  sta done
@out:
  plx
  pla
  rti

;------------------------------------------------------------------------------
; SA-1
;------------------------------------------------------------------------------

sa1_reset:
  sei
  clc
  xce
  rep #$10
  .i16
  sep #$20
  .a8
  ldx #$07FF
  txs
  lda #$FF
  sta SIWP
  stz sa1_nmi_runs
  stz sa1_irq_runs
  lda #$90            ; NMI and the main CPU's IRQ
  sta CIE
  ldx #DELAY
@delay:
  dex
  bne @delay
  cli
  lda #$81            ; IRQ to the main CPU, message 1
  sta SCNT
@idle:
  wai
  bra @idle

sa1_nmi:
  pha
  inc sa1_nmi_runs
  stz MCNT            ; multiply
  lda #$34
  sta MA
  lda #$12
  sta MA + 1
  stz MB
  lda #$01
  sta MB + 1          ; computes
  ldx #0
@store:
  lda MR, x
  sta sa1_product, x
  inx
  cpx #4
  bne @store
  lda #$10
  sta CIC
  lda #$82
  sta SCNT
  pla
  rti

sa1_irq:
  pha
  inc sa1_irq_runs
  lda #$80            ; the main CPU's IRQ is taken
  sta CIC
  lda #$80            ; DMA on: ROM to I-RAM
  sta DCNT
  ldx #16
  stx DTC
  ldx #.loword(table)
  stx SDA
  stz SDA + 2
  ldx #sa1_copy
  stx DDA             ; the middle byte starts it
  lda #$01            ; divide
  sta MCNT
  ldx #.loword(-100)
  stx MA
  ldx #7
  stx MB
  ldx MR
  stx sa1_quotient
  ldx MR + 2
  stx sa1_remainder
  lda #$83
  sta SCNT
  pla
  rti

table:
  .byte $11, $22, $33, $44, $55, $66, $77, $88, $99, $AA, $BB, $CC, $DD, $EE, $F0, $0F

ignore_interrupt:
  rti

  cartridge_header "BRINDLE SA-1 TEST"

.segment "VECTORS"
  .word 0, 0
  .word ignore_interrupt  ; $FFE4 COP
  .word ignore_interrupt  ; $FFE6 BRK
  .word ignore_interrupt  ; $FFE8 ABORT
  .word ignore_interrupt  ; $FFEA NMI
  .word 0
  .word main_irq          ; $FFEE IRQ
  .word 0, 0
  .word ignore_interrupt  ; $FFF4 COP
  .word 0
  .word ignore_interrupt  ; $FFF8 ABORT
  .word ignore_interrupt  ; $FFFA NMI
  .word reset             ; $FFFC RESET
  .word ignore_interrupt  ; $FFFE IRQ and BRK
