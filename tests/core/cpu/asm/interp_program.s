; A small program for the interpreter tests: starts from reset in emulation
; mode, switches to native mode and runs a shift-and-add multiply, a
; decimal-mode counter, an 8-bit call through JSL/RTL, a block move across
; banks, and an interrupt round trip through COP, then stops. The test reads
; the results from memory.
;
; Results (direct page, bank 0):
;   $14-$15  1234 * 53 (16-bit)
;   $16-$17  1234 counted in BCD with ADC #1 (so $1234)
;   $18      $5A after the far routine's EOR #$FF ($A5)
;   $19      the status byte the COP handler found on the stack
;   $7F:0100-$010F  copy of $00:0020-$002F

.p816
.smart -

.segment "CODE"

reset:
        clc
        xce                     ; native mode
        rep     #$30
.a16
.i16
        ldx     #$01FF
        txs
        lda     #$0000
        tcd

        ; Source bytes for the block move: $00:0020.. = $20, $21, ...
        ldx     #$000E
        sep     #$20
.a8
fill:   txa
        clc
        adc     #$20
        sta     $20,x
        dex
        bpl     fill
        rep     #$20
.a16
        lda     #$2F2F
        sta     $2E             ; 16-bit store over the last two bytes

        ; $14 = $10 * $12 by shift and add.
        lda     #1234
        sta     $10
        lda     #53
        sta     $12
        stz     $14
        ldx     #16
mul:    lsr     $12
        bcc     no_add
        lda     $14
        clc
        adc     $10
        sta     $14
no_add: asl     $10
        dex
        bne     mul

        ; Count to 1234 in decimal.
        sed
        lda     #$0000
        ldy     #1234
count:  clc
        adc     #$0001
        dey
        bne     count
        cld
        sta     $16

        ; 8-bit accumulator and a long call.
        sep     #$20
.a8
        lda     #$5A
        jsl     invert
        sta     $18
        rep     #$20
.a16

        ; Copy 16 bytes from $00:0020 to $7F:0100.
        lda     #$000F
        ldx     #$0020
        ldy     #$0100
        mvn     #$00, #$7F
        phk
        plb                     ; DB back to 0

        ; COP pushes P; the handler copies it to $19.
        sep     #$08            ; D set: the handler must clear it
        cop     $00
        cld
        stp

; Entered with an 8-bit accumulator.
.a8
invert: eor     #$FF
        rtl

; Entered with the caller's widths: 16-bit A and index registers.
.a16
cop_handler:
        sep     #$20
.a8
        lda     $01,s           ; P as pushed
        sta     $19
        rep     #$20
.a16
        rti

.segment "VECTORS"
        .addr   cop_handler     ; $FFE4 native COP
        .addr   0               ; $FFE6 native BRK
        .addr   0, 0, 0         ; $FFE8, $FFEA NMI, $FFEC
        .addr   0               ; $FFEE native IRQ
        .addr   0, 0, 0, 0, 0, 0 ; $FFF0-$FFFB
        .addr   reset           ; $FFFC reset
        .addr   0               ; $FFFE
