; Second-stage loader for the scanner's EZ-USB controller, an AN2131 or an FX2, as31 syntax.
;
; The host writes this program into the controller's internal RAM with the built-in request 0xA0 while the 8051
; core is held in reset, then releases the core. The chip's own logic keeps answering the standard requests and
; 0xA0; the vendor requests below reach this program through the SETUP-data interrupt flag, which it polls
; (interrupts stay off):
;   0xA3  OUT  write the data stage to memory at wValue (also above the internal RAM, where 0xA0 cannot go)
;   0xA4  OUT  wValue 0xA1: prepare the download (nothing to prepare here; the request is acknowledged)
;   0xA9  IN   the first 8 bytes of the boot EEPROM (I2C address 0x51, two address bytes)
; Anything else is stalled. Every byte lies below 0x1B40, inside the RAM that 0xA0 reaches on both chips.
;
; The host sends the same program to both chips, so the program tells them apart when it starts: each chip's
; endpoint-0 buffer is RAM the core reads back (AN2131 IN0BUF at 0x7F00, FX2 EP0BUF at 0xE740), and the other
; chip's address holds no RAM. It then copies that chip's register addresses into internal RAM and reaches every
; register through them; the two chips' endpoint-0 registers have the same meaning bit for bit except where the
; table says otherwise.
;
; The build assembles it (as31 -Fhex) and scanner/make_loader_stub.py turns the Intel HEX into the record block
; that the program embeds.

        .equ    AN_PROBE, 0x7F00        ; AN2131 IN0BUF
        .equ    FX_PROBE, 0xE740        ; FX2 EP0BUF
        .equ    FX_EP0BCH, 0xE68A       ; FX2 only: high byte of the IN count (the AN2131 has none)

        .equ    EEPROM_W, 0xA2          ; I2C address 0x51, write
        .equ    EEPROM_R, 0xA3          ; I2C address 0x51, read
        .equ    HEADER,   8             ; bytes returned by 0xA9

; Internal RAM: the running chip's register addresses (high byte first), then two masks and the chip flag.
        .equ    R_USBIRQ,   0x30        ; bit 0: a SETUP packet arrived (write 1 to clear)
        .equ    R_EP0CS,    0x32        ; bit 0 STALL; HSNAK and the OUT busy bit by the masks below
        .equ    R_OUTBC,    0x34        ; OUT count: a write arms the endpoint for the next packet
        .equ    R_INBC,     0x36        ; IN count: a write sends the buffer
        .equ    R_SETUPDAT, 0x38        ; bmRequestType, bRequest, wValue, wIndex, wLength
        .equ    R_OUTBUF,   0x3A        ; 64 bytes received
        .equ    R_INBUF,    0x3C        ; 64 bytes to send
        .equ    R_I2CS,     0x3E        ; START STOP LASTRD ID1 ID0 BERR ACK DONE
        .equ    R_I2DAT,    0x40
        .equ    M_HSNAK,    0x42        ; written to EP0CS to end the status stage
        .equ    M_OUTBUSY,  0x43        ; EP0CS bit set while the OUT packet has not arrived
        .equ    F_FX2,      0x44        ; 1 on the FX2
        .equ    TABLE_SIZE, 21

        .org    0x0000
        ljmp    start

        .org    0x0080                  ; past the interrupt vectors
start:  mov     SP, #0x60
        mov     dptr, #AN_PROBE
        mov     a, #0x5A
        movx    @dptr, a
        mov     dptr, #FX_PROBE
        mov     a, #0xA5
        movx    @dptr, a
        mov     dptr, #AN_PROBE
        movx    a, @dptr
        cjne    a, #0x5A, use_fx2
        mov     dptr, #FX_PROBE
        movx    a, @dptr
        cjne    a, #0xA5, use_an2131
use_fx2:
        mov     dptr, #fx2_table        ; the FX2's buffer answered, or neither did: the FX2 as the default
        sjmp    load_table
use_an2131:
        mov     dptr, #an2131_table
load_table:
        mov     r0, #R_USBIRQ
        mov     r1, #TABLE_SIZE
lt_next:
        clr     a
        movc    a, @a+dptr
        mov     @r0, a
        inc     dptr
        inc     r0
        djnz    r1, lt_next
        mov     dph, R_USBIRQ
        mov     dpl, R_USBIRQ + 1
        mov     a, #0x01
        movx    @dptr, a                ; forget a SETUP seen before this program ran

; Wait for the next SETUP packet. r5:r4 = wValue, r3 = wLength (low byte: no request here carries more than 255).
poll:   mov     dph, R_USBIRQ
        mov     dpl, R_USBIRQ + 1
        movx    a, @dptr
        jnb     ACC.0, poll
        mov     a, #0x01
        movx    @dptr, a
        mov     dph, R_SETUPDAT
        mov     a, R_SETUPDAT + 1
        inc     a
        mov     dpl, a                  ; no SETUPDAT crosses a 256-byte page
        movx    a, @dptr
        mov     r6, a                   ; bRequest
        inc     dptr
        movx    a, @dptr
        mov     r4, a                   ; wValue low
        inc     dptr
        movx    a, @dptr
        mov     r5, a                   ; wValue high
        inc     dptr
        inc     dptr
        inc     dptr
        movx    a, @dptr
        mov     r3, a                   ; wLength low
        mov     a, r6
        cjne    a, #0xA3, not_a3
        ljmp    write_mem
not_a3: cjne    a, #0xA4, not_a4
        ljmp    magic_init
not_a4: cjne    a, #0xA9, stall
        ljmp    read_header

stall:  mov     dph, R_EP0CS
        mov     dpl, R_EP0CS + 1
        mov     a, #0x01
        movx    @dptr, a
        sjmp    poll

ack:    mov     dph, R_EP0CS
        mov     dpl, R_EP0CS + 1
        mov     a, M_HSNAK
        movx    @dptr, a
        sjmp    poll

; 0xA3: receive the data stage packet by packet and copy it to memory at r5:r4.
write_mem:
        mov     a, r3
        jz      ack
wm_arm: mov     dph, R_OUTBC
        mov     dpl, R_OUTBC + 1
        clr     a
        movx    @dptr, a                ; arm EP0 for the next OUT packet
        mov     dph, R_EP0CS
        mov     dpl, R_EP0CS + 1
wm_busy:
        movx    a, @dptr
        anl     a, M_OUTBUSY
        jnz     wm_busy
        mov     dph, R_OUTBC
        mov     dpl, R_OUTBC + 1
        movx    a, @dptr
        jz      ack                     ; an empty packet ends the transfer early
        mov     r2, a                   ; bytes in this packet
        mov     r0, #0                  ; offset in the OUT buffer
wm_copy:
        mov     dph, R_OUTBUF
        mov     a, R_OUTBUF + 1
        add     a, r0
        mov     dpl, a                  ; neither buffer crosses a 256-byte page
        movx    a, @dptr
        mov     b, a
        mov     dpl, r4
        mov     dph, r5
        mov     a, b
        movx    @dptr, a
        inc     dptr
        mov     r4, dpl
        mov     r5, dph
        inc     r0
        dec     r3
        djnz    r2, wm_copy
        mov     a, r3
        jnz     wm_arm
        sjmp    ack

; 0xA4: only the value 0xA1 is known.
magic_init:
        mov     a, r4
        cjne    a, #0xA1, stall
        sjmp    ack

; 0xA9: point the EEPROM at address 0, then read the header into the IN buffer and send it. A missing EEPROM
; answers no ACK and the request is stalled, which the host reads as "no header".
read_header:
        mov     a, #0x80
        acall   i2c_ctl                 ; START
        mov     a, #EEPROM_W
        acall   i2c_put
        jnc     rh_fail
        clr     a
        acall   i2c_put                 ; address high
        jnc     rh_fail
        clr     a
        acall   i2c_put                 ; address low
        jnc     rh_fail
        mov     a, #0x80
        acall   i2c_ctl                 ; repeated START
        mov     a, #EEPROM_R
        acall   i2c_put
        jnc     rh_fail
        mov     dph, R_I2DAT
        mov     dpl, R_I2DAT + 1
        movx    a, @dptr                ; dummy read: clocks in the first byte
        mov     r0, #0                  ; bytes stored
rh_next:
        acall   i2c_wait
        mov     a, r0
        cjne    a, #HEADER - 2, rh_not_lastrd
        mov     a, #0x20
        acall   i2c_ctl                 ; LASTRD: the next byte is not acknowledged
rh_not_lastrd:
        mov     a, r0
        cjne    a, #HEADER - 1, rh_read
        mov     a, #0x40
        acall   i2c_ctl                 ; STOP before the last byte is taken
rh_read:
        mov     dph, R_I2DAT
        mov     dpl, R_I2DAT + 1
        movx    a, @dptr
        mov     b, a
        mov     dph, R_INBUF
        mov     a, R_INBUF + 1
        add     a, r0
        mov     dpl, a
        mov     a, b
        movx    @dptr, a
        inc     r0
        cjne    r0, #HEADER, rh_next
        mov     dph, R_I2CS
        mov     dpl, R_I2CS + 1
rh_stop:
        movx    a, @dptr
        jb      ACC.6, rh_stop          ; wait for the STOP to finish
        mov     a, F_FX2
        jz      rh_send
        mov     dptr, #FX_EP0BCH
        clr     a
        movx    @dptr, a
rh_send:
        mov     dph, R_INBC
        mov     dpl, R_INBC + 1
        mov     a, #HEADER
        movx    @dptr, a                ; arm EP0 IN with the 8 bytes
        ljmp    ack
rh_fail:
        mov     a, #0x40
        acall   i2c_ctl                 ; STOP
        ljmp    stall

; Writes A to I2CS.
i2c_ctl:
        mov     dph, R_I2CS
        mov     dpl, R_I2CS + 1
        movx    @dptr, a
        ret

; Sends the byte in A; carry set when the EEPROM acknowledged it.
i2c_put:
        mov     dph, R_I2DAT
        mov     dpl, R_I2DAT + 1
        movx    @dptr, a
        acall   i2c_wait
        movx    a, @dptr                ; dptr is I2CS after i2c_wait
        mov     c, ACC.1
        ret

; Waits for DONE; leaves dptr on I2CS.
i2c_wait:
        mov     dph, R_I2CS
        mov     dpl, R_I2CS + 1
iw_loop:
        movx    a, @dptr
        jnb     ACC.0, iw_loop
        ret

; Register addresses in the order of the R_ slots, then the masks and the chip flag.
fx2_table:
        .db     0xE6, 0x5D              ; USBIRQ
        .db     0xE6, 0xA0              ; EP0CS
        .db     0xE6, 0x8B              ; EP0BCL (OUT)
        .db     0xE6, 0x8B              ; EP0BCL (IN)
        .db     0xE6, 0xB8              ; SETUPDAT
        .db     0xE7, 0x40              ; EP0BUF (OUT)
        .db     0xE7, 0x40              ; EP0BUF (IN)
        .db     0xE6, 0x78              ; I2CS
        .db     0xE6, 0x79              ; I2DAT
        .db     0x80                    ; HSNAK
        .db     0x02                    ; BUSY
        .db     1
an2131_table:
        .db     0x7F, 0xAB              ; USBIRQ
        .db     0x7F, 0xB4              ; EP0CS
        .db     0x7F, 0xC5              ; OUT0BC
        .db     0x7F, 0xB5              ; IN0BC
        .db     0x7F, 0xE8              ; SETUPDAT
        .db     0x7E, 0xC0              ; OUT0BUF
        .db     0x7F, 0x00              ; IN0BUF
        .db     0x7F, 0xA5              ; I2CS
        .db     0x7F, 0xA6              ; I2DAT
        .db     0x02                    ; HSNAK
        .db     0x08                    ; OUT0BSY
        .db     0

        .end
