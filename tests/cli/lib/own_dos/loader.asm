; The boot sector of the tests' own system diskette, standing in for the
; loader of a user's DOS 3.30 diskette.  Its code starts at 1Eh, right after
; the parameter block of 0Bh-1Dh that FORMAT writes for each volume, and it
; keeps its drive number in byte 1FDh (FORMAT: 00h on a diskette, 80h on a
; fixed disk), as such loaders do.
;
; The BIOS loads it at 0000:7C00 and jumps to it.  It finds the root
; directory from the parameter block, checks that the first two entries are
; IO.SYS and MSDOS.SYS, reads the first three sectors of the data area
; (IO.SYS starts in the first cluster and is contiguous) to 0070:0000 and
; jumps there with the registers of the DOS 3.30 hand-over:
;   CH  the media byte            DL  the drive (byte 1FDh)
;   BX  the first sector of the data area, from the volume's start
;   AX  0 (that number's high word)
; and the parameter block still at 0000:7C0B.  Sectors are read through int
; 13h with the sectors per track, heads and hidden sectors of the block.
; Without the system files, or when a read fails, it says so (screen and
; port 0xE9), waits for a key and asks the BIOS to boot again.
        bits 16
        org 0x7C00

RESERVED     equ 0x7C0E
FATS         equ 0x7C10
ROOT_ENTRIES equ 0x7C11
MEDIA        equ 0x7C15
FAT_SECTORS  equ 0x7C16
TRACK_SECTORS equ 0x7C18
HEADS        equ 0x7C1A
HIDDEN       equ 0x7C1C
IO_SEGMENT   equ 0x0070

        jmp short start
        nop
        db "OWNDOS  "
        times 0x1E - ($ - $$) db 0      ; the parameter block, FORMAT's

start:  cli
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        mov ds, ax
        mov es, ax
        sti
        cld
        mov al, [FATS]                  ; the root: reserved + FATs x FAT size
        cbw
        mul word [FAT_SECTORS]
        add ax, [RESERVED]
        mov [root], ax
        mov bx, [ROOT_ENTRIES]          ; the data area after the root's sectors
        add bx, 15
        mov cl, 4
        shr bx, cl
        add bx, ax
        mov [data], bx
        mov bx, 0x0500                  ; the root's first sector at 0000:0500
        call read_sector
        jc no_system
        mov si, 0x0500
        mov di, names
        mov cx, 11
        repe cmpsb
        jne no_system
        mov si, 0x0520
        mov cx, 11                      ; DI is at the second name
        repe cmpsb
        jne no_system
        mov ax, [data]                  ; three sectors of IO.SYS
        mov bx, IO_SEGMENT * 16
        mov cx, 3
.load:  push cx
        call read_sector
        pop cx
        jc no_system
        inc ax
        add bx, 512
        loop .load
        mov ch, [MEDIA]
        mov dl, [drive]
        mov bx, [data]
        xor ax, ax
        jmp IO_SEGMENT:0

; Reads sector AX of the volume to ES:BX; AX and BX kept, carry on failure.
read_sector:
        push ax
        xor dx, dx
        add ax, [HIDDEN]
        adc dx, 0
        div word [TRACK_SECTORS]        ; AX track, DX sector - 1
        mov cl, dl
        inc cl
        xor dx, dx
        div word [HEADS]                ; AX cylinder, DX head
        mov dh, dl
        mov ch, al
        ror ah, 1
        ror ah, 1
        and ah, 0xC0
        or cl, ah
        mov dl, [drive]
        mov di, 5
.try:   mov ax, 0x0201
        int 0x13
        jnc .done
        xor ax, ax
        int 0x13
        dec di
        jnz .try
        stc
.done:  pop ax
        ret

no_system:
        mov si, message
.next:  lodsb
        test al, al
        jz .key
        out 0xE9, al
        mov ah, 0x0E
        mov bx, 7
        int 0x10
        jmp .next
.key:   xor ax, ax
        int 0x16
        int 0x19

names:   db "IO      SYS", "MSDOS   SYS"
message: db "Test loader: no system files, or a read error", 13, 10, 0
root:    dw 0
data:    dw 0

        times 0x1FD - ($ - $$) db 0
drive:  db 0
        dw 0xAA55
