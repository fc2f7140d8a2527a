; Boot code of a volume boot sector written by FORMAT.
;
; FORMAT lays the volume's BIOS parameter block over bytes 3 to 61 of this
; sector and keeps the code that starts at byte 62.  The code does not load
; any system: it prints why the disk cannot be started, waits for a key and
; asks the BIOS for the next boot device (int 19h).
;
; Four editions, by what the disk holds and where it sits (a fixed disk is
; never "removed"):
;   (default)       a diskette formatted without the system files
;   -DFIXED_DISK    a fixed-disk partition formatted without the system files
;   -DKIT_DISKETTE  the set-up kit's system diskettes, whose system files are
;                   stand-ins that only the simulated machine starts
;   -DKIT_FIXED     a fixed-disk partition given those system files (FORMAT /S
;                   from the kit diskette)
;
; Assemble: nasm -f bin -o bootsect.bin bootsect.asm   (512 bytes)

        bits 16
        org 0x7C00

        jmp short code
        nop
        times 62 - ($ - $$) db 0        ; OEM name and BPB, filled by FORMAT

code:
        jmp 0:.go                       ; some BIOSes enter at 07C0:0000
.go:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        mov ds, ax
        sti
        cld
        mov si, message
.print:
        lodsb
        test al, al
        jz .wait
        mov ah, 0x0E
        mov bx, 0x0007
        int 0x10
        jmp .print
.wait:
        xor ax, ax                      ; wait for any key
        int 0x16
        int 0x19                        ; try the next boot device
.stop:
        cli
        hlt
        jmp .stop

%ifdef KIT_DISKETTE
message:
        db 13, 10, "Set-up kit diskette: its system files are stand-ins", 13, 10
        db "that start only in the simulated machine.", 13, 10
        db "Remove the diskette and press any key to restart.", 13, 10, 0
%elifdef KIT_FIXED
message:
        db 13, 10, "Set-up kit system on this fixed disk: its system files are", 13, 10
        db "stand-ins that start only in the simulated machine.", 13, 10
        db "Insert a system diskette in drive A: and press any key to restart.", 13, 10, 0
%elifdef FIXED_DISK
message:
        db 13, 10, "Not a system disk: no operating system on this fixed disk.", 13, 10
        db "Insert a system diskette in drive A: and press any key to restart.", 13, 10, 0
%else
message:
        db 13, 10, "Not a system disk: no operating system on this disk.", 13, 10
        db "Replace the disk and press any key to restart.", 13, 10, 0
%endif

        times 510 - ($ - $$) db 0
        dw 0xAA55
