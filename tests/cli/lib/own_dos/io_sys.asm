; IO.SYS of the tests' own system diskette.  Its loader (loader.asm) reads
; its first three sectors to 0070:0000 and jumps here with CH = the media
; byte and DL = the drive; the volume's parameter block is at 0000:7C0B.
; It reports one line to port 0xE9 (qemu's debugcon, Bochs's port-e9 hack)
; and COM1:
;   TEST IO.SYS DL=80 MEDIA=F8 BPB=<bytes 0Bh-1Dh in hex> HIDDEN=17
;   BASE=640 EXT=1024 MARK=<the text at the start of its third sector>
; (HIDDEN the 16-bit hidden sectors of the block, BASE int 12h's KB, EXT
; int 15h 88h's KB), then ends the emulator: "Shutdown" to port 8900h
; (Bochs), a byte to port F4h (qemu's isa-debug-exit device), and halts.
        bits 16
        org 0

COM1    equ 0x3F8

start:  mov ax, cs
        mov ds, ax
        mov [drive], dl
        mov [media], ch
        cli
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        cld
        call com_init
        mov si, t_drive
        call puts
        mov al, [drive]
        call hex8
        mov si, t_media
        call puts
        mov al, [media]
        call hex8
        mov si, t_bpb
        call puts
        xor ax, ax
        mov es, ax
        mov bx, 0x7C0B
.bpb:   mov al, [es:bx]
        call hex8
        inc bx
        cmp bx, 0x7C1E
        jb .bpb
        mov si, t_hidden
        call puts
        mov ax, [es:0x7C1C]
        call dec16
        mov si, t_base
        call puts
        int 0x12
        call dec16
        mov si, t_ext
        call puts
        mov ah, 0x88
        int 0x15
        jnc .ext
        xor ax, ax
.ext:   call dec16
        mov si, t_mark
        call puts
        mov si, mark
        call puts
        mov si, t_end
        call puts
        mov dx, COM1 + 5                ; the last character out of COM1
        mov cx, 0xFFFF
.flush: in al, dx
        test al, 0x40
        jnz .sent
        loop .flush
.sent:  mov dx, 0x8900
        mov si, t_shutdown
.bye:   lodsb
        test al, al
        jz .exit
        out dx, al
        jmp .bye
.exit:  mov al, 0
        out 0xF4, al
.halt:  cli
        hlt
        jmp .halt

; COM1 at 9600 baud, 8 bits, no parity, one stop bit, no interrupts.
com_init:
        mov dx, COM1 + 3
        mov al, 0x80
        out dx, al
        mov dx, COM1
        mov al, 12
        out dx, al
        inc dx
        xor al, al
        out dx, al
        mov dx, COM1 + 3
        mov al, 0x03
        out dx, al
        mov dx, COM1 + 1
        xor al, al
        out dx, al
        ret

; One character in AL to port 0xE9 and COM1 (waiting a while for its
; transmitter); AX, CX and DX kept.
putc:   push ax
        push cx
        push dx
        out 0xE9, al
        mov ah, al
        mov dx, COM1 + 5
        mov cx, 0xFFFF
.wait:  in al, dx
        test al, 0x20
        jnz .send
        loop .wait
.send:  mov al, ah
        mov dx, COM1
        out dx, al
        pop dx
        pop cx
        pop ax
        ret

; The zero-terminated text at DS:SI.
puts:   lodsb
        test al, al
        jz .done
        call putc
        jmp puts
.done:  ret

; AL as two hex digits.
hex8:   push ax
        mov cl, 4
        shr al, cl
        call .digit
        pop ax
        and al, 0x0F
.digit: add al, '0'
        cmp al, '9'
        jbe .out
        add al, 'A' - '9' - 1
.out:   jmp putc

; AX in decimal.
dec16:  xor cx, cx
        mov bx, 10
.div:   xor dx, dx
        div bx
        push dx
        inc cx
        test ax, ax
        jnz .div
.put:   pop ax
        add al, '0'
        call putc
        loop .put
        ret

t_drive:    db "TEST IO.SYS DL=", 0
t_media:    db " MEDIA=", 0
t_bpb:      db " BPB=", 0
t_hidden:   db " HIDDEN=", 0
t_base:     db " BASE=", 0
t_ext:      db " EXT=", 0
t_mark:     db " MARK=", 0
t_end:      db 10, 0
t_shutdown: db "Shutdown", 0
drive:      db 0
media:      db 0

; The third sector: the loader must have read all three.
        times 1024 - ($ - $$) db 0
mark:   db "OWN-SYSTEM-TEST-IO", 0
; The rest of the file is never loaded.
        times 4096 - ($ - $$) db 0x1A
