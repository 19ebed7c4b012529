; The demo's picture: tiles, tilemaps and colours, all drawn as text (see
; pixel_art.inc) and laid out as layout.inc says.

.include "pixel_art.inc"
.include "layout.inc"

.export bg_tiles, bg_tiles_end, sprite_top_tiles, sprite_bottom_tiles, sprite_tiles_end
.export title_map_rows, title_map_rows_end, land_map, land_map_end
.export title_colours, land_colours, shadow_colours, sprite_colours, colours_end

; A colour from 5-bit red, green and blue.
.macro rgb red, green, blue
  .word (red) | ((green) << 5) | ((blue) << 10)
.endmacro

.segment "RODATA"

bg_tiles:
  ; TILE_BLANK
  picture_begin
  picture_row "........"
  picture_row "........"
  picture_row "........"
  picture_row "........"
  picture_row "........"
  picture_row "........"
  picture_row "........"
  picture_row "........"
  picture_end 2
  ; TILE_SAND, with a few darker specks
  picture_begin
  picture_row "11111111"
  picture_row "11131111"
  picture_row "11111111"
  picture_row "11111113"
  picture_row "11111111"
  picture_row "13111111"
  picture_row "11111111"
  picture_row "11111311"
  picture_end 2
  ; TILE_DUNE: a low dune, two tiles wide, repeated along the horizon
  picture_begin
  picture_row "................"
  picture_row "......2222......"
  picture_row "....22111122...."
  picture_row "..221111111122.."
  picture_row "2211111111111122"
  picture_row "1111111111111111"
  picture_row "1111111111111111"
  picture_row "1111111111131111"
  picture_end 2
  ; TILE_SUN
  picture_begin
  picture_row "......2222......"
  picture_row "....22111122...."
  picture_row "...2111111112..."
  picture_row "..211111111112.."
  picture_row ".21111111111112."
  picture_row ".21111111111112."
  picture_row "2111111111111112"
  picture_row "2111111111111112"
  picture_row "2111111111111112"
  picture_row "2111111111111112"
  picture_row ".21111111111112."
  picture_row ".21111111111112."
  picture_row "..211111111112.."
  picture_row "...2111111112..."
  picture_row "....22111122...."
  picture_row "......2222......"
  picture_end 2
  ; TILE_LETTERS: D U S T F A L, 16 x 16 each, 13 rows high
  picture_begin
  picture_row "................"
  picture_row ".111111111......"
  picture_row ".1111111111....."
  picture_row ".11111111111...."
  picture_row ".111.....1111..."
  picture_row ".111......111..."
  picture_row ".111......111..."
  picture_row ".111......111..."
  picture_row ".111......111..."
  picture_row ".111......111..."
  picture_row ".111.....1111..."
  picture_row ".11111111111...."
  picture_row ".1111111111....."
  picture_row ".111111111......"
  picture_row "................"
  picture_row "................"
  picture_end 2
  picture_begin
  picture_row "................"
  picture_row ".111......111..."
  picture_row ".111......111..."
  picture_row ".111......111..."
  picture_row ".111......111..."
  picture_row ".111......111..."
  picture_row ".111......111..."
  picture_row ".111......111..."
  picture_row ".111......111..."
  picture_row ".111......111..."
  picture_row ".111......111..."
  picture_row ".1111....1111..."
  picture_row "..1111111111...."
  picture_row "...11111111....."
  picture_row "................"
  picture_row "................"
  picture_end 2
  picture_begin
  picture_row "................"
  picture_row "..11111111111..."
  picture_row ".111111111111..."
  picture_row ".111111111111..."
  picture_row ".111............"
  picture_row ".111............"
  picture_row ".11111111111...."
  picture_row ".111111111111..."
  picture_row "..11111111111..."
  picture_row "..........111..."
  picture_row "..........111..."
  picture_row ".111111111111..."
  picture_row ".111111111111..."
  picture_row ".11111111111...."
  picture_row "................"
  picture_row "................"
  picture_end 2
  picture_begin
  picture_row "................"
  picture_row ".111111111111..."
  picture_row ".111111111111..."
  picture_row ".111111111111..."
  picture_row ".....111........"
  picture_row ".....111........"
  picture_row ".....111........"
  picture_row ".....111........"
  picture_row ".....111........"
  picture_row ".....111........"
  picture_row ".....111........"
  picture_row ".....111........"
  picture_row ".....111........"
  picture_row ".....111........"
  picture_row "................"
  picture_row "................"
  picture_end 2
  picture_begin
  picture_row "................"
  picture_row ".111111111111..."
  picture_row ".111111111111..."
  picture_row ".111111111111..."
  picture_row ".111............"
  picture_row ".111............"
  picture_row ".111111111......"
  picture_row ".111111111......"
  picture_row ".111111111......"
  picture_row ".111............"
  picture_row ".111............"
  picture_row ".111............"
  picture_row ".111............"
  picture_row ".111............"
  picture_row "................"
  picture_row "................"
  picture_end 2
  picture_begin
  picture_row "................"
  picture_row "..1111111111...."
  picture_row ".111111111111..."
  picture_row ".111111111111..."
  picture_row ".111......111..."
  picture_row ".111......111..."
  picture_row ".111111111111..."
  picture_row ".111111111111..."
  picture_row ".111111111111..."
  picture_row ".111......111..."
  picture_row ".111......111..."
  picture_row ".111......111..."
  picture_row ".111......111..."
  picture_row ".111......111..."
  picture_row "................"
  picture_row "................"
  picture_end 2
  picture_begin
  picture_row "................"
  picture_row ".111............"
  picture_row ".111............"
  picture_row ".111............"
  picture_row ".111............"
  picture_row ".111............"
  picture_row ".111............"
  picture_row ".111............"
  picture_row ".111............"
  picture_row ".111............"
  picture_row ".111............"
  picture_row ".111111111111..."
  picture_row ".111111111111..."
  picture_row ".111111111111..."
  picture_row "................"
  picture_row "................"
  picture_end 2
bg_tiles_end:
  .assert bg_tiles_end - bg_tiles = BG_TILE_COUNT * 16, error, "the BG tiles do not match layout.inc"

; The dust ball, 16 x 16 in 4bpp: its top two tiles go to sprite tiles 0 and
; 1, its bottom two to 16 and 17.
sprite_top_tiles:
  picture_begin
  picture_row ".....333333....."
  picture_row "...3311111133..."
  picture_row "..311221111113.."
  picture_row ".31122111111113."
  picture_row ".31221111111113."
  picture_row "3112111111111113"
  picture_row "3121111111111113"
  picture_row "3111111111111113"
  picture_row "3111111111111113"
  picture_row "3111111111111113"
  picture_row "3111111111111113"
  picture_row ".31111111111113."
  picture_row ".31111111111113."
  picture_row "..311111111113.."
  picture_row "...3311111133..."
  picture_row ".....333333....."
  picture_end 4
sprite_bottom_tiles = sprite_top_tiles + 2 * 32
sprite_tiles_end:

; BG1's map rows TITLE_ROW and TITLE_ROW + 1: each letter of TITLE is its
; glyph's four tiles, two columns wide.
title_map_rows:
  .repeat 2, half
    .repeat 32, column
      .if column >= TITLE_COLUMN && column < TITLE_COLUMN + 2 * .strlen(TITLE)
        letter .set .strat(TITLE, (column - TITLE_COLUMN) / 2)
        .repeat .strlen(GLYPH_ORDER), glyph
          .if .strat(GLYPH_ORDER, glyph) = letter
            .word TILE_LETTERS + 4 * glyph + 2 * half + (column - TITLE_COLUMN) .mod 2
          .endif
        .endrepeat
      .else
        .word TILE_BLANK
      .endif
    .endrepeat
  .endrepeat
title_map_rows_end:

; BG2's map, the 28 visible rows: the sun in the sky, the dunes, the sand.
land_map:
  .repeat 28, row
    .repeat 32, column
      .if row = HORIZON_ROW
        .word TILE_DUNE + (column & 1)
      .elseif row > HORIZON_ROW
        .word TILE_SAND
      .elseif row >= SUN_ROW && row < SUN_ROW + 2 && column >= SUN_COLUMN && column < SUN_COLUMN + 2
        .word (SUN_PALETTE << 10) | (TILE_SUN + 2 * (row - SUN_ROW) + column - SUN_COLUMN)
      .else
        .word TILE_BLANK
      .endif
    .endrepeat
  .endrepeat
land_map_end:

; Each block is copied to its first colour in CGRAM (layout.inc).
title_colours:      ; CGRAM_TITLE
  rgb  5,  6, 15    ; sky at dusk
  rgb 31, 26, 14    ; title
land_colours:       ; CGRAM_LAND, then CGRAM_SUN
  rgb  0,  0,  0
  rgb 25, 17,  8    ; sand
  rgb 30, 23, 13    ; dune crest
  rgb 18, 11,  5    ; speck
  rgb  0,  0,  0
  rgb 31, 28,  8    ; sun
  rgb 31, 19,  4    ; sun rim
shadow_colours:     ; CGRAM_SHADOW
  rgb  0,  0,  0
  rgb  2,  2,  6    ; title shadow
sprite_colours:     ; CGRAM_SPRITE
  rgb  0,  0,  0
  rgb 20, 12,  6    ; body
  rgb 29, 23, 15    ; light
  rgb  9,  5,  2    ; outline
colours_end:
