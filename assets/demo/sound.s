; The demo's sound program: a slowly repeating arpeggio, C E G C, one note
; every half second, on voice 0 of the S-DSP.
;
; The 65816 uploads this segment to sound RAM at $0200 through the IPL ROM
; and starts it at `sound_start`. The program writes the DSP registers from a
; table, starts timer 0 at 32 steps a second, and then loops: set the pitch of
; the next note, key the voice on, wait sixteen timer steps. The envelope
; strikes the note at full level and lets it fade, so each note is a pluck.
;
; The voice plays one sample: a sine wave of 32 samples in two BRR blocks,
; looped. At a pitch of P the DSP steps P / 4096 samples per output sample of
; 32000 Hz, so the note's frequency is P * 32000 / 4096 / 32 Hz.
;
; Sound RAM: $0200 the sample directory (DIR points at its page), then the
; sample, the tables and the code; $00 holds the note number.

.include "spc700.inc"

.export sound_start

; The sound CPU's I/O registers.
CONTROL   = $F1   ; timer enables; bit 7 maps the IPL ROM
DSPADDR   = $F2
DSPDATA   = $F3
T0TARGET  = $FA
T0OUT     = $FD   ; steps of timer 0 since the last read (reading clears it)

; S-DSP registers: voice 0's, then the global ones.
V0VOLL    = $00
V0VOLR    = $01
V0PITCHL  = $02
V0PITCHH  = $03
V0SRCN    = $04
V0ADSR1   = $05
V0ADSR2   = $06
MVOLL     = $0C
MVOLR     = $1C
EVOLL     = $2C
EVOLR     = $3C
KON       = $4C
KOF       = $5C
FLG       = $6C
PMON      = $2D
NON       = $3D
EON       = $4D
DIR       = $5D
EDL       = $7D

NOTE      = $00   ; 0-3, the next note of the arpeggio

.segment "SOUND"
; Sample 0: where it starts and where it loops; the directory starts a page.
sound_directory:
  .word sine_wave, sine_wave

; Range 12, filter 0: a sample of s decodes to s * 2048, so the peak of 7 is
; about 14000 of 32767.
sine_wave:
  brr_block $C0,  0,  1,  3,  4,  5,  6,  6,  7,  7,  7,  6,  6,  5,  4,  3,  1
  brr_block $C3,  0, -1, -3, -4, -5, -6, -6, -7, -7, -7, -6, -6, -5, -4, -3, -1

; Register, value.
dsp_setup:
  .byte FLG, $20              ; out of soft reset and mute; echo writes off
  .byte MVOLL, $60, MVOLR, $60
  .byte EVOLL, 0, EVOLR, 0
  .byte EON, 0, NON, 0, PMON, 0, EDL, 0
  .byte KOF, 0
  .byte DIR, >sound_directory
  .byte V0VOLL, $50, V0VOLR, $50
  .byte V0SRCN, 0
  .byte V0ADSR1, $FF          ; envelope on: attack at once, decay fast
  .byte V0ADSR2, $B4          ; to sustain level 5, then fade at rate 20 (about a second)
dsp_setup_end:

; C5, E5, G5, C6.
note_pitches:
  .word $085F, $0A8C, $0C8B, $10BE

sound_start:
  spc_mov_x_imm 0
write_dsp_setup:
  spc_mov_a_abs_x dsp_setup
  spc_mov_dp_a DSPADDR
  spc_inc_x
  spc_mov_a_abs_x dsp_setup
  spc_mov_dp_a DSPDATA
  spc_inc_x
  spc_cmp_x_imm dsp_setup_end - dsp_setup
  spc_bne write_dsp_setup

  spc_mov_dp_imm T0TARGET, 250  ; 8000 Hz / 250 = 32 steps a second
  spc_mov_dp_imm CONTROL, $01   ; timer 0 on; the IPL ROM leaves the map
  spc_mov_dp_imm NOTE, 0

play_note:
  spc_mov_a_dp NOTE
  spc_asl_a
  spc_mov_x_a
  spc_mov_dp_imm DSPADDR, V0PITCHL
  spc_mov_a_abs_x note_pitches
  spc_mov_dp_a DSPDATA
  spc_mov_dp_imm DSPADDR, V0PITCHH
  spc_mov_a_abs_x note_pitches + 1
  spc_mov_dp_a DSPDATA
  spc_mov_dp_imm DSPADDR, KON
  spc_mov_dp_imm DSPDATA, $01
  spc_inc_dp NOTE
  spc_mov_a_dp NOTE
  spc_and_a_imm 3
  spc_mov_dp_a NOTE

  spc_mov_y_imm 16              ; half a second
wait_step:
  spc_mov_a_dp T0OUT
  spc_beq wait_step
  spc_dbnz_y wait_step
  spc_bra play_note
