; Keeps every saved part of the machine moving, for the save-state tests.
;
; At reset the program uploads a small sound program through the IPL ROM's
; port protocol and starts it; the sound CPU then counts timer 0 and answers
; on ports 1 and 2. The main loop runs bursts of work of a length that changes
; from frame to frame (an LFSR, WRAM counters, the multiplier), each longer
; than a frame, and waits in WAI for two interrupts between bursts, so a frame
; can end in either.
; A V-IRQ on a line that moves from frame to frame counts itself; the NMI copies a slice
; of a ROM table into WRAM by DMA through WMDATA, talks to the sound CPU, logs
; where the work loop stood, divides, folds in the pads and picks the next
; IRQ line.
;
; WRAM:
;   $0000 (16-bit)  NMIs taken
;   $0002 (16-bit)  IRQs taken
;   $0004 (16-bit)  work-loop iterations
;   $0006 (16-bit)  LFSR
;   $0008 (16-bit)  wake-ups from WAI
;   $000A (16-bit)  sum of the multiplier's products
;   $000C (16-bit)  sum of the divider's quotients
;   $000E (16-bit)  pads folded together
;   $0100-$01FF     64 NMI log entries: iterations (16-bit), port 1, port 2
;   $0200-$02FF     256 counters bumped by the LFSR
;   $1000-$10FF     filled by the NMI's DMA

.include "cartridge.inc"

APUIO0 = $2140
APUIO1 = $2141
APUIO2 = $2142
WMDATA = $2180
WRMPYA = $4202
WRMPYB = $4203
WRDIVL = $4204
WRDIVB = $4206
VTIMEL = $4209
TIMEUP = $4211
RDDIVL = $4214
RDMPYL = $4216

NMI_COUNT = $00
IRQ_COUNT = $02
WORK      = $04
LFSR      = $06
WAKES     = $08
PRODUCTS  = $0A
QUOTIENTS = $0C
PADS      = $0E
LOG       = $0100
BUCKETS   = $0200
DMA_AREA  = $1000

cartridge_header "BRINDLE STATE SOAK"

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
  lda #$0000
  tcd
  lda #$ACE1
  sta LFSR

  ; The IPL ROM says $AA, $BB when it is ready for a block.
  sep #$20
  .a8
wait_ready:
  lda APUIO0
  cmp #$AA
  bne wait_ready
  lda APUIO1
  cmp #$BB
  bne wait_ready
  rep #$20
  .a16
  lda #$0200
  sta APUIO2          ; destination
  sep #$20
  .a8
  lda #$01
  sta APUIO1          ; nonzero: a block follows
  lda #$CC
  sta APUIO0
wait_cc:
  cmp APUIO0
  bne wait_cc
  ldx #$0000
send:
  lda spc_program,x
  sta APUIO1
  txa                 ; the byte's index, echoed back when taken
  sta APUIO0
wait_byte:
  cmp APUIO0
  bne wait_byte
  inx
  cpx #spc_program_end - spc_program
  bne send
  ; An index one past the next one ends the block; port 1 = 0 starts the
  ; program at the address in ports 2 and 3.
  rep #$20
  .a16
  lda #$0200
  sta APUIO2
  sep #$20
  .a8
  stz APUIO1
  txa
  inc a
  sta APUIO0
wait_start:
  cmp APUIO0
  bne wait_start

  rep #$20
  .a16
  lda #100
  sta VTIMEL
  sep #$20
  .a8
  lda #$A1            ; NMI, V-IRQ, automatic pad read
  sta NMITIMEN
  cli

  rep #$30
  .a16
  .i16
main:
  lda NMI_COUNT       ; 768 to 1536 iterations, one to two frames and more
  and #$0003
  xba
  clc
  adc #$0300
  tay
work:
  lda LFSR
  lsr a
  bcc :+
  eor #$B400
:
  sta LFSR
  and #$00FF
  tax
  sep #$20
  .a8
  inc BUCKETS,x
  sta WRMPYA
  tya
  sta WRMPYB
  rep #$20
  .a16
  lda RDMPYL
  clc
  adc PRODUCTS
  sta PRODUCTS
  inc WORK
  dey
  bne work
  wai                 ; twice: the next interrupt may be on either side of
  inc WAKES           ; the frame's end
  wai
  inc WAKES
  bra main

irq:
  rep #$20
  .a16
  pha
  sep #$20
  .a8
  lda TIMEUP          ; acknowledge
  rep #$20
  .a16
  inc IRQ_COUNT
  pla
  rti

nmi:
  rep #$30
  .a16
  .i16
  pha
  phx
  phy
  sep #$20
  .a8
  lda RDNMI

  ; 16 bytes of the table into WRAM through WMDATA.
  rep #$20
  .a16
  lda NMI_COUNT
  and #$000F
  asl a
  asl a
  asl a
  asl a
  clc
  adc #DMA_AREA
  sta WMADDL
  sep #$20
  .a8
  stz WMADDH
  stz DMAP0
  lda #<WMDATA
  sta BBAD0
  rep #$20
  .a16
  lda NMI_COUNT
  and #$00FF
  clc
  adc #table
  sta A1T0L
  lda #16
  sta DAS0L
  sep #$20
  .a8
  lda #^table
  sta A1B0
  lda #$01
  sta MDMAEN

  ; The sound CPU answers with the count plus its timer ticks.
  lda NMI_COUNT
  sta APUIO0
  rep #$20
  .a16
  lda NMI_COUNT
  and #$003F
  asl a
  asl a
  tax
  lda WORK
  sta LOG,x
  sep #$20
  .a8
  lda APUIO1
  sta LOG + 2,x
  lda APUIO2
  sta LOG + 3,x

  rep #$20
  .a16
  lda NMI_COUNT
  sta WRDIVL
  sep #$20
  .a8
  lda #7
  sta WRDIVB
  rep #$20
  .a16
  lda RDDIVL
  clc
  adc QUOTIENTS
  sta QUOTIENTS
  lda PADS
  asl a
  eor JOY1L
  sta PADS

  lda NMI_COUNT       ; next frame's IRQ on another line
  and #$001F
  asl a
  asl a
  adc #40
  sta VTIMEL
  inc NMI_COUNT
  rep #$30
  ply
  plx
  pla
  rti

ignore:
  rti

.segment "RODATA"
; The sound program, at $0200 of sound RAM:
;   mov $FA,#$20 ; mov $F1,#$01 ; mov $10,#$00      timer 0 on, IPL ROM off
;   loop: mov a,$FD ; clrc ; adc a,$10 ; mov $10,a ; mov $F6,a
;         mov a,$F4 ; clrc ; adc a,$10 ; mov $F5,a ; bra loop
spc_program:
  .byte $8F, $20, $FA, $8F, $01, $F1, $8F, $00, $10
  .byte $E4, $FD, $60, $84, $10, $C4, $10, $C4, $F6
  .byte $E4, $F4, $60, $84, $10, $C4, $F5, $2F, $EE
spc_program_end:

table:
  .repeat 272, i
    .byte (i * 37 + 11) & $FF
  .endrepeat

.segment "VECTORS"
  .word 0, 0
  .word ignore        ; $FFE4 COP
  .word ignore        ; $FFE6 BRK
  .word ignore        ; $FFE8 ABORT
  .word nmi           ; $FFEA NMI
  .word 0
  .word irq           ; $FFEE IRQ
  .word 0, 0
  .word ignore        ; $FFF4 COP
  .word 0
  .word ignore        ; $FFF8 ABORT
  .word nmi           ; $FFFA NMI
  .word reset         ; $FFFC RESET
  .word irq           ; $FFFE IRQ and BRK
