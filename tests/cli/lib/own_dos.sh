# Sourced after checks.sh: the tests' own system diskettes, standing in for
# a user's DOS 3.30 diskettes (nothing of any real DOS is in them).  The
# boot sector (own_dos/loader.asm) and IO.SYS (own_dos/io_sys.asm) are
# assembled with nasm; MSDOS.SYS and COMMAND.COM are marker texts.

OWN_DOS_SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/own_dos" && pwd)

# own_dos_build DIR: assembles the loader and IO.SYS into DIR (loader.bin,
# IO.SYS) and writes the marker files beside them.
own_dos_build() {  # dir
    mkdir -p "$1" &&
        nasm -f bin -o "$1/loader.bin" "$OWN_DOS_SRC/loader.asm" &&
        nasm -f bin -o "$1/IO.SYS" "$OWN_DOS_SRC/io_sys.asm" &&
        printf 'Test system file: MSDOS.SYS of the own system diskette\r\n' >"$1/MSDOS.SYS" &&
        printf 'Test system file: COMMAND.COM of the own system diskette\r\n' >"$1/COMMAND.COM" &&
        printf 'A file of the own system diskette\r\n' >"$1/SYSTEM.TXT" &&
        printf 'A file of the own utilities diskette\r\n' >"$1/UTILITY.TXT"
}

# own_dos_system DIR IMAGE KB: a system diskette of KB (360, 720, 1200,
# 1440) made from DIR's files: IO.SYS, then MSDOS.SYS (both hidden, system,
# read-only; IO.SYS in the first clusters), COMMAND.COM and SYSTEM.TXT, and
# the loader's code over the boot sector (its jump, 03h-0Ah and 1Eh-1FFh;
# the parameter block stays mformat's).
own_dos_system() {  # dir image kb
    rm -f "$2"
    MTOOLS_SKIP_CHECK=1 mformat -C -i "$2" -f "$3" :: &&
        MTOOLS_SKIP_CHECK=1 mcopy -i "$2" "$1/IO.SYS" "$1/MSDOS.SYS" "$1/COMMAND.COM" "$1/SYSTEM.TXT" :: &&
        MTOOLS_SKIP_CHECK=1 mattrib -i "$2" +h +s +r ::IO.SYS ::MSDOS.SYS &&
        dd if="$1/loader.bin" of="$2" bs=1 count=11 conv=notrunc status=none &&
        dd if="$1/loader.bin" of="$2" bs=1 skip=30 seek=30 count=482 conv=notrunc status=none
}

# own_dos_utilities DIR IMAGE KB: the second diskette of the set, UTILITY.TXT
# on an empty FAT12 diskette.
own_dos_utilities() {  # dir image kb
    rm -f "$2"
    MTOOLS_SKIP_CHECK=1 mformat -C -i "$2" -f "$3" :: &&
        MTOOLS_SKIP_CHECK=1 mcopy -i "$2" "$1/UTILITY.TXT" ::
}

# The report line of the test IO.SYS in FILE (escape sequences of a
# terminal display taken out); empty when there is none.
io_report() {  # file
    sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$1" 2>/dev/null | tr -d '\r' | grep -ao 'TEST IO\.SYS DL=.*MARK=[A-Z0-9-]*' | head -1
}

# The start of the report the test IO.SYS gives when it started from the
# volume whose boot sector is at byte OFFSET of IMAGE, as BIOS drive DL (hex):
# up to the hidden sectors (the memory figures follow it).
io_expected() {  # image offset dl
    local bpb media hidden
    bpb=$(od -An -tx1 -j $(($2 + 11)) -N19 "$1" | tr -d ' \n' | tr a-f A-F)
    media=$(od -An -tx1 -j $(($2 + 21)) -N1 "$1" | tr -d ' ' | tr a-f A-F)
    hidden=$(od -An -tu2 -j $(($2 + 28)) -N2 "$1" | tr -d ' ')
    echo "TEST IO.SYS DL=$3 MEDIA=$media BPB=$bpb HIDDEN=$hidden"
}
