; Master boot code written by FDISK into sector 0 of a fixed disk.
;
; The BIOS loads this sector at 0000:7C00 and jumps to it with DL = the
; boot drive.  The code moves itself out of the way to 0000:0600, looks for
; the one partition entry marked active (0x80), reads that partition's first
; sector through int 13h to 0000:7C00 and jumps to it with DL = the drive and
; DS:SI pointing at the active entry.  A failure prints its line, waits for a
; key and asks the BIOS to boot again (int 19h), so a diskette put in
; meanwhile starts.
;
; Assemble: nasm -f bin -o mbr.bin mbr.asm   (446 bytes of code and text;
; the partition table and the 55 AA signature are added by FDISK).

        bits 16
        org 0x0600

RELOC   equ 0x0600
LOADAT  equ 0x7C00
TABLE   equ RELOC + 0x1BE

start:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, LOADAT
        mov ds, ax
        mov es, ax
        sti
        cld
        mov si, LOADAT          ; copy ourselves to 0000:0600
        mov di, RELOC
        mov cx, 256
        rep movsw
        jmp 0:relocated

relocated:
        mov [drive], dl
        ; Exactly one entry must be 0x80; the others must be 0.
        mov si, TABLE
        xor bx, bx              ; bx = address of the active entry
        mov cx, 4
.scan:
        mov al, [si]
        cmp al, 0x80
        je .active
        test al, al
        jnz bad_table
        jmp .next
.active:
        test bx, bx
        jnz bad_table           ; two active entries
        mov bx, si
.next:
        add si, 16
        loop .scan
        test bx, bx
        jz no_active
        mov [entry], bx

        ; Read the partition's first sector, up to five tries.
        mov byte [tries], 5
.read:
        mov bx, [entry]
        mov dh, [bx + 1]        ; head
        mov cl, [bx + 2]        ; sector, cylinder bits 8-9
        mov ch, [bx + 3]        ; cylinder bits 0-7
        mov dl, [drive]
        mov bx, LOADAT
        mov ax, 0x0201
        int 0x13
        jnc .loaded
        xor ax, ax              ; reset the disk system and try again
        mov dl, [drive]
        int 0x13
        dec byte [tries]
        jnz .read
        mov si, msg_read
        jmp fail

.loaded:
        cmp word [LOADAT + 510], 0xAA55
        jne no_system
        mov si, [entry]
        mov dl, [drive]
        jmp 0:LOADAT

bad_table:
        mov si, msg_table
        jmp fail
no_active:
        mov si, msg_active
        jmp fail
no_system:
        mov si, msg_system

; Prints the zero-terminated text at DS:SI and the key prompt, waits for a
; key and boots again.
fail:
        call print
        mov si, msg_key
        call print
        xor ax, ax
        int 0x16
        int 0x19
.stop:
        cli
        hlt
        jmp .stop

print:
        lodsb
        test al, al
        jz .done
        mov ah, 0x0E
        mov bx, 0x0007
        int 0x10
        jmp print
.done:
        ret

msg_table:  db "Partition table damaged", 13, 10, 0
msg_active: db "No active partition to start", 13, 10, 0
msg_read:   db "Cannot read the active partition", 13, 10, 0
msg_system: db "Active partition holds no system", 13, 10, 0
msg_key:    db "Press any key to restart.", 13, 10, 0

drive:  db 0
tries:  db 0
entry:  dw 0

; The code ends well before byte 440 (disk signature) and 446 (table).
%if ($ - $$) > 440
%error "master boot code too long"
%endif
        times 446 - ($ - $$) db 0
