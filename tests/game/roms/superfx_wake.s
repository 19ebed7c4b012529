; A SuperFX cartridge's main CPU waiting in WAI for the GSU's STOP IRQ.
;
; The main CPU notes the line it starts the GSU on (start_line), starts a job
; of 4,500 turns of a LOOP at 12 master clocks each (some 40 lines), waits in
; WAI with I set, and notes the line the GSU's IRQ woke it on (wake_line) and
; SFR's high byte as it acknowledges the IRQ (sfr_high). The test writes the
; SuperFX header fields.

.include "cartridge.inc"

SLHV   = $2137
OPVCT  = $213D
STAT78 = $213F
; GSU registers.
R12    = $3018
R15L   = $301E
R15H   = $301F
SFRH   = $3031
PBR    = $3034
CFGR   = $3037
CLSR   = $3039
SCMR   = $303A

TURNS = 4500

; WRAM results.
start_line = $0010
wake_line  = $0011
sfr_high   = $0012
done       = $0013
turns_left = $0014  ; 2 bytes: R12 after the job

.segment "CODE"

reset:
  sei
  clc
  xce
  sep #$30
  .a8
  .i8
  ldx #$FF
  txs
  stz done
  stz CLSR            ; the slow clock: 6 master clocks a memory access
  stz CFGR            ; the STOP IRQ unmasked
  stz SCMR            ; ROM and RAM stay the main CPU's
  stz PBR
  lda STAT78
  lda SLHV
  lda OPVCT
  sta start_line
  lda #<gsu_job
  sta R15L
  lda #>gsu_job
  sta R15H            ; GO
  wai
  lda STAT78
  lda SLHV
  lda OPVCT
  sta wake_line
  lda SFRH
  sta sfr_high
  lda R12
  sta turns_left
  lda R12 + 1
  sta turns_left + 1
  lda #1
  sta done
forever:
  bra forever

; The GSU's program, in the same bank (the GSU sees bank $00 as the main CPU
; does): IWT R12,#TURNS; IWT R13,#gsu_loop; LOOP with a NOP in its delay
; slot until R12 is 0; STOP.
gsu_job:
  .byte $FC, <TURNS, >TURNS
  .byte $FD, <gsu_loop, >gsu_loop
gsu_loop:
  .byte $3C, $01
  .byte $00, $01

cartridge_header "BRINDLE SUPERFX WAKE"
cartridge_vectors ignore_interrupt, reset
