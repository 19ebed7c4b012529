; Brindle's demo cartridge: the program a newcomer sees and hears when no ROM
; of the game is given. It shows the game's name over a desert at dusk, plays
; a slowly repeating arpeggio, and moves a dust ball with pad 1's D-pad.
;
; At reset the program uploads the sound program (sound.s) to the sound CPU
; through the IPL ROM's port protocol and starts it, fills VRAM, CGRAM and OAM
; in forced blank from the tables of graphics.s (laid out as layout.inc says),
; turns the picture on and waits in WAI. Each NMI reads pad 1 from the
; automatic read, moves the ball two pixels a frame, held inside the screen,
; and writes it to OAM.
;
; WRAM:
;   $0000  ball X (8-bit, 0-240)
;   $0001  ball Y (8-bit, 16-200)
;   $0002  JOY1 as the last NMI read it (16-bit)
;   $0004  NMIs taken (16-bit)

.p816
.include "layout.inc"

.import sound_start
.import __SOUND_LOAD__, __SOUND_RUN__, __SOUND_SIZE__
.import bg_tiles, bg_tiles_end, sprite_top_tiles, sprite_bottom_tiles, sprite_tiles_end
.import title_map_rows, title_map_rows_end, land_map, land_map_end
.import title_colours, land_colours, shadow_colours, sprite_colours, colours_end

INIDISP  = $2100
OBSEL    = $2101
OAMADDL  = $2102
OAMADDH  = $2103
OAMDATA  = $2104
BGMODE   = $2105
BG1SC    = $2107
BG2SC    = $2108
BG3SC    = $2109
BG12NBA  = $210B
BG34NBA  = $210C
BG1HOFS  = $210D
BG1VOFS  = $210E
BG2HOFS  = $210F
BG2VOFS  = $2110
BG3HOFS  = $2111
BG3VOFS  = $2112
VMAIN    = $2115
VMADDL   = $2116
VMDATAL  = $2118
CGADD    = $2121
CGDATA   = $2122
TM       = $212C
APUIO0   = $2140
APUIO1   = $2141
APUIO2   = $2142
NMITIMEN = $4200
MDMAEN   = $420B
HDMAEN   = $420C
RDNMI    = $4210
HVBJOY   = $4212
JOY1L    = $4218
DMAP0    = $4300
BBAD0    = $4301
A1T0L    = $4302
A1B0     = $4304
DAS0L    = $4305

BALL_X    = $0000
BALL_Y    = $0001
PAD       = $0002
NMI_COUNT = $0004

; JOY1's D-pad bits, in its high byte.
PAD_UP    = $08
PAD_DOWN  = $04
PAD_LEFT  = $02
PAD_RIGHT = $01

BALL_STEP  = 2
BALL_X_MAX = 240          ; the ball is 16 pixels wide
BALL_Y_MIN = 16
BALL_Y_MAX = 200
BALL_START_X = 120
BALL_START_Y = 120        ; resting on the dunes

; ---- DMA on channel 0, with A 8-bit and X 16-bit -----------------------------

.macro dma_to_register bbus_register, control, source, bytes
  lda #control
  sta DMAP0
  lda #<bbus_register
  sta BBAD0
  ldx #.loword(source)
  stx A1T0L
  lda #^source
  sta A1B0
  ldx #bytes
  stx DAS0L
  lda #$01
  sta MDMAEN
.endmacro

; `bytes` from `source` to VRAM from `word_address` on (VMAIN increments
; after the high byte).
.macro vram_copy word_address, source, bytes
  ldx #word_address
  stx VMADDL
  dma_to_register VMDATAL, $01, source, bytes
.endmacro

; `bytes` of colours from `source` to CGRAM from colour `first` on.
.macro cgram_copy first, source, bytes
  lda #first
  sta CGADD
  dma_to_register CGDATA, $00, source, bytes
.endmacro

.segment "CODE"
reset:
  sei
  clc
  xce
  cld
  rep #$30
  .a16
  .i16
  ldx #$1FFF
  txs
  lda #$0000
  tcd
  sep #$20
  .a8
  pha
  plb                 ; data bank 0: the registers, WRAM and this bank
  lda #$80
  sta INIDISP         ; forced blank while the memories are filled
  stz NMITIMEN
  stz HDMAEN

  jsr upload_sound
  jsr load_picture
  jsr reset_sprites

  lda #BALL_START_X
  sta BALL_X
  lda #BALL_START_Y
  sta BALL_Y
  rep #$20
  .a16
  stz NMI_COUNT
  sep #$20
  .a8
  jsr write_ball

  lda #$0F
  sta INIDISP         ; picture on, full brightness
  lda #$81
  sta NMITIMEN        ; NMI and the automatic pad read
forever:
  wai
  bra forever

; ---- Sound: the IPL ROM's upload protocol ----------------------------------

; Copies the sound segment to sound RAM and starts it at `sound_start`.
upload_sound:
  ; The IPL ROM says $AA, $BB when it is ready for a block.
wait_ready:
  lda APUIO0
  cmp #$AA
  bne wait_ready
  lda APUIO1
  cmp #$BB
  bne wait_ready
  ldx #__SOUND_RUN__
  stx APUIO2          ; where the block goes
  lda #$01
  sta APUIO1          ; nonzero: a block follows
  lda #$CC
  sta APUIO0
wait_cc:
  cmp APUIO0
  bne wait_cc
  ldx #$0000
send_byte:
  lda __SOUND_LOAD__,x
  sta APUIO1
  txa                 ; the index's low byte, echoed back once the byte is stored
  sta APUIO0
wait_byte:
  cmp APUIO0
  bne wait_byte
  inx
  cpx #__SOUND_SIZE__
  bne send_byte
  ; Port 1 = 0 ends the transfer and jumps to the address in ports 2 and 3;
  ; port 0 must then move on by more than one.
  ldx #sound_start
  stx APUIO2
  stz APUIO1
  lda #<(__SOUND_SIZE__ + 1)
  sta APUIO0
wait_start:
  cmp APUIO0
  bne wait_start
  rts

; ---- Picture ------------------------------------------------------------------

zero_byte:
  .byte 0

load_picture:
  stz BGMODE          ; mode 0, 8 x 8 tiles
  lda #(VRAM_TITLE_MAP >> 8)
  sta BG1SC
  sta BG3SC           ; BG3 draws the title again as its shadow
  lda #(VRAM_LAND_MAP >> 8)
  sta BG2SC
  lda #((VRAM_BG_TILES >> 12) << 4) | (VRAM_BG_TILES >> 12)
  sta BG12NBA
  lda #(VRAM_BG_TILES >> 12)
  sta BG34NBA
  lda #(VRAM_OBJ_TILES >> 13)
  sta OBSEL           ; sprites of 8 x 8 and 16 x 16
  ; Scroll registers take two writes, low byte first.
  stz BG1HOFS
  stz BG1HOFS
  stz BG1VOFS
  stz BG1VOFS
  stz BG2HOFS
  stz BG2HOFS
  stz BG2VOFS
  stz BG2VOFS
  lda #$FF            ; -1: the shadow one pixel right of and below the title
  sta BG3HOFS
  lda #$03
  sta BG3HOFS
  lda #$FF
  sta BG3VOFS
  lda #$03
  sta BG3VOFS
  lda #$17
  sta TM              ; BG1, BG2, BG3 and the sprites on the main screen

  lda #$80
  sta VMAIN           ; word steps, after the high byte
  ldx #$0000          ; all of VRAM to zero: one fixed-source transfer of 64 KiB
  stx VMADDL
  dma_to_register VMDATAL, $09, zero_byte, 0

  vram_copy VRAM_BG_TILES, bg_tiles, bg_tiles_end - bg_tiles
  vram_copy VRAM_OBJ_TILES, sprite_top_tiles, sprite_bottom_tiles - sprite_top_tiles
  vram_copy VRAM_OBJ_TILES + 16 * 16, sprite_bottom_tiles, sprite_tiles_end - sprite_bottom_tiles
  vram_copy VRAM_TITLE_MAP + 32 * TITLE_ROW, title_map_rows, title_map_rows_end - title_map_rows
  vram_copy VRAM_LAND_MAP, land_map, land_map_end - land_map

  cgram_copy CGRAM_TITLE, title_colours, land_colours - title_colours
  cgram_copy CGRAM_LAND, land_colours, shadow_colours - land_colours
  cgram_copy CGRAM_SHADOW, shadow_colours, sprite_colours - shadow_colours
  cgram_copy CGRAM_SPRITE, sprite_colours, colours_end - sprite_colours
  rts

; Every sprite below the picture, 8 x 8; sprite 0 is the ball, 16 x 16.
reset_sprites:
  stz OAMADDL
  stz OAMADDH
  ldx #128
hide_sprite:
  stz OAMDATA         ; X
  lda #$F0
  sta OAMDATA         ; Y: below the last line
  stz OAMDATA         ; tile
  stz OAMDATA         ; attributes
  dex
  bne hide_sprite
  ; The high table: two bits a sprite, X bit 8 and the large size.
  lda #%00000010
  sta OAMDATA
  ldx #31
clear_high_table:
  stz OAMDATA
  dex
  bne clear_high_table
  rts

; Sprite 0 at the ball's place: tile 0, palette 0, in front of every layer.
write_ball:
  stz OAMADDL
  stz OAMADDH
  lda BALL_X
  sta OAMDATA
  lda BALL_Y
  sta OAMDATA
  stz OAMDATA
  lda #$30
  sta OAMDATA
  rts

; ---- NMI: the pad moves the ball -------------------------------------------

nmi:
  rep #$30
  .a16
  .i16
  pha
  phx
  inc NMI_COUNT
  sep #$20
  .a8
  lda RDNMI           ; acknowledge
wait_pad:
  lda HVBJOY          ; bit 0: the automatic read is still running
  and #$01
  bne wait_pad
  rep #$20
  .a16
  lda JOY1L
  sta PAD
  sep #$20
  .a8

  lda PAD + 1
  and #PAD_RIGHT
  beq not_right
  lda BALL_X
  cmp #BALL_X_MAX
  bcs not_right
  adc #BALL_STEP      ; carry clear
  sta BALL_X
not_right:
  lda PAD + 1
  and #PAD_LEFT
  beq not_left
  lda BALL_X
  cmp #BALL_STEP
  bcc not_left
  sbc #BALL_STEP      ; carry set
  sta BALL_X
not_left:
  lda PAD + 1
  and #PAD_DOWN
  beq not_down
  lda BALL_Y
  cmp #BALL_Y_MAX
  bcs not_down
  adc #BALL_STEP
  sta BALL_Y
not_down:
  lda PAD + 1
  and #PAD_UP
  beq not_up
  lda BALL_Y
  cmp #BALL_Y_MIN + BALL_STEP
  bcc not_up
  sbc #BALL_STEP
  sta BALL_Y
not_up:
  jsr write_ball

  rep #$30
  .a16
  .i16
  plx
  pla
  rti

ignore_interrupt:
  rti

; ---- Header and vectors -------------------------------------------------------

.segment "HEADER"
  .byte "BRINDLE DEMO         "   ; 21 characters
  .byte $20          ; map mode: LoROM, SlowROM
  .byte $00          ; chip type: ROM only
  .byte $05          ; ROM size: 1 KiB << 5 = 32 KiB
  .byte $00          ; SRAM size: none
  .byte $01          ; region
  .byte $00          ; developer
  .byte $00          ; version
  ; The checksum pair, filled in after the link (tools/snes_checksum.py);
  ; $FFFF + $0000 adds to the sum what any complementary pair adds.
  .word $FFFF        ; checksum complement
  .word $0000        ; checksum

; Native, then emulation vectors. The CPU leaves reset in emulation mode.
.segment "VECTORS"
  .word 0, 0
  .word ignore_interrupt  ; $FFE4 COP
  .word ignore_interrupt  ; $FFE6 BRK
  .word ignore_interrupt  ; $FFE8 ABORT
  .word nmi               ; $FFEA NMI
  .word 0
  .word ignore_interrupt  ; $FFEE IRQ
  .word 0, 0
  .word ignore_interrupt  ; $FFF4 COP
  .word 0
  .word ignore_interrupt  ; $FFF8 ABORT
  .word nmi               ; $FFFA NMI
  .word reset             ; $FFFC RESET
  .word ignore_interrupt  ; $FFFE IRQ and BRK
