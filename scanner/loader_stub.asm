; Second-stage loader for the scanner's EZ-USB FX2 controller, as31 syntax.
;
; The host writes this program into the controller's internal RAM with the built-in request 0xA0 while the 8051
; core is held in reset, then releases the core. The chip's own logic keeps answering the standard requests and
; 0xA0; the vendor requests below reach this program through the SETUP-data interrupt flag, which it polls
; (interrupts stay off):
;   0xA3  OUT  write the data stage to memory at wValue (also above the internal RAM, where 0xA0 cannot go)
;   0xA4  OUT  wValue 0xA1: prepare the download (nothing to prepare here; the request is acknowledged)
;   0xA9  IN   the first 8 bytes of the boot EEPROM (I2C address 0x51, two address bytes)
; Anything else is stalled. Every byte lies below 0x1B40, inside the RAM that 0xA0 reaches.
;
; The build assembles it (as31 -Fhex) and scanner/make_loader_stub.py turns the Intel HEX into the record block
; that the program embeds.

        .equ    USBIRQ,   0xE65D        ; bit 0 SUDAV: a SETUP packet arrived (write 1 to clear)
        .equ    EP0CS,    0xE6A0        ; bit 7 HSNAK (write 1 to end the status stage), bit 1 BUSY, bit 0 STALL
        .equ    EP0BCH,   0xE68A
        .equ    EP0BCL,   0xE68B
        .equ    SETUPDAT, 0xE6B8        ; bmRequestType, bRequest, wValue, wIndex, wLength
        .equ    EP0BUF,   0xE740        ; 64 bytes
        .equ    I2CS,     0xE678        ; START STOP LASTRD ID1 ID0 BERR ACK DONE
        .equ    I2DAT,    0xE679

        .equ    EEPROM_W, 0xA2          ; I2C address 0x51, write
        .equ    EEPROM_R, 0xA3          ; I2C address 0x51, read
        .equ    HEADER,   8             ; bytes returned by 0xA9

        .org    0x0000
        ljmp    start

        .org    0x0080                  ; past the interrupt vectors
start:  mov     SP, #0x60
        mov     dptr, #USBIRQ
        mov     a, #0x01
        movx    @dptr, a                ; forget a SETUP seen before this program ran

; Wait for the next SETUP packet. r5:r4 = wValue, r3 = wLength (low byte: no request here carries more than 255).
poll:   mov     dptr, #USBIRQ
        movx    a, @dptr
        jnb     ACC.0, poll
        mov     a, #0x01
        movx    @dptr, a
        mov     dptr, #SETUPDAT + 1
        movx    a, @dptr
        mov     r6, a                   ; bRequest
        inc     dptr
        movx    a, @dptr
        mov     r4, a                   ; wValue low
        inc     dptr
        movx    a, @dptr
        mov     r5, a                   ; wValue high
        mov     dptr, #SETUPDAT + 6
        movx    a, @dptr
        mov     r3, a                   ; wLength low
        mov     a, r6
        cjne    a, #0xA3, not_a3
        ljmp    write_mem
not_a3: cjne    a, #0xA4, not_a4
        ljmp    magic_init
not_a4: cjne    a, #0xA9, stall
        ljmp    read_header

stall:  mov     dptr, #EP0CS
        mov     a, #0x01
        movx    @dptr, a
        sjmp    poll

ack:    mov     dptr, #EP0CS
        mov     a, #0x80
        movx    @dptr, a
        sjmp    poll

; 0xA3: receive the data stage packet by packet and copy it to memory at r5:r4.
write_mem:
        mov     a, r3
        jz      ack
wm_arm: mov     dptr, #EP0BCL
        clr     a
        movx    @dptr, a                ; arm EP0 for the next OUT packet
        mov     dptr, #EP0CS
wm_busy:
        movx    a, @dptr
        jb      ACC.1, wm_busy
        mov     dptr, #EP0BCL
        movx    a, @dptr
        jz      ack                     ; an empty packet ends the transfer early
        mov     r2, a                   ; bytes in this packet
        mov     r0, #0                  ; offset in EP0BUF
wm_copy:
        mov     dph, #EP0BUF / 256
        mov     a, #EP0BUF % 256
        add     a, r0
        mov     dpl, a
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

; 0xA9: point the EEPROM at address 0, then read the header into EP0BUF and send it. A missing EEPROM answers no
; ACK and the request is stalled, which the host reads as "no header".
read_header:
        mov     dptr, #I2CS
        mov     a, #0x80
        movx    @dptr, a                ; START
        mov     a, #EEPROM_W
        acall   i2c_put
        jnc     rh_fail
        clr     a
        acall   i2c_put                 ; address high
        jnc     rh_fail
        clr     a
        acall   i2c_put                 ; address low
        jnc     rh_fail
        mov     dptr, #I2CS
        mov     a, #0x80
        movx    @dptr, a                ; repeated START
        mov     a, #EEPROM_R
        acall   i2c_put
        jnc     rh_fail
        mov     dptr, #I2DAT
        movx    a, @dptr                ; dummy read: clocks in the first byte
        mov     r0, #0                  ; bytes stored
rh_next:
        acall   i2c_wait
        mov     a, r0
        cjne    a, #HEADER - 2, rh_not_lastrd
        mov     dptr, #I2CS
        mov     a, #0x20
        movx    @dptr, a                ; LASTRD: the next byte is not acknowledged
rh_not_lastrd:
        mov     a, r0
        cjne    a, #HEADER - 1, rh_read
        mov     dptr, #I2CS
        mov     a, #0x40
        movx    @dptr, a                ; STOP before the last byte is taken
rh_read:
        mov     dptr, #I2DAT
        movx    a, @dptr
        mov     b, a
        mov     dph, #EP0BUF / 256
        mov     a, #EP0BUF % 256
        add     a, r0
        mov     dpl, a
        mov     a, b
        movx    @dptr, a
        inc     r0
        cjne    r0, #HEADER, rh_next
        mov     dptr, #I2CS
rh_stop:
        movx    a, @dptr
        jb      ACC.6, rh_stop          ; wait for the STOP to finish
        mov     dptr, #EP0BCH
        clr     a
        movx    @dptr, a
        mov     dptr, #EP0BCL
        mov     a, #HEADER
        movx    @dptr, a                ; arm EP0 IN with the 8 bytes
        ljmp    ack
rh_fail:
        mov     dptr, #I2CS
        mov     a, #0x40
        movx    @dptr, a                ; STOP
        ljmp    stall

; Sends the byte in A; carry set when the EEPROM acknowledged it.
i2c_put:
        mov     dptr, #I2DAT
        movx    @dptr, a
        acall   i2c_wait
        movx    a, @dptr                ; dptr is I2CS after i2c_wait
        mov     c, ACC.1
        ret

; Waits for DONE; leaves dptr on I2CS.
i2c_wait:
        mov     dptr, #I2CS
iw_loop:
        movx    a, @dptr
        jnb     ACC.0, iw_loop
        ret

        .end
