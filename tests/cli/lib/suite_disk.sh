# Sourced after checks.sh: a machine whose fixed disk the suite made, and the
# test boot sector the emulator tests start.

# suite_machine DIR [TYPE]: a machine with a fixed disk of TYPE (default 2,
# 615 x 4 x 17) and a 1.44 MB drive B:, partitioned by FDISK (an active
# primary partition of 32 MB, or all of a smaller disk) and formatted with
# the system by FORMAT, with the set-up diskette's SETUP directory copied to
# C:\DOS, all through the launcher.
suite_machine() {  # dir [type]
    "$Q" new "$1" --hd0 "${2:-2}" --fdb 4 >/dev/null &&
        "$Q" run "$1" 'fdisk <a:\setup\fdsk1_32.key' --keys "" >/dev/null 2>&1 &&
        "$Q" run "$1" 'FORMAT C: /S' --keys '"Y",Enter,Enter' >/dev/null 2>&1 &&
        "$Q" run "$1" 'md c:\dos' --keys "" >/dev/null 2>&1 &&
        "$Q" run "$1" 'copy a:\setup\*.* c:\dos' --keys "" >/dev/null 2>&1
}

# probed_machine DIR [TYPE]: a suite_machine whose active partition starts
# the test boot sector (probe_partition), drive A: empty; each step a check.
probed_machine() {  # dir [type]
    suite_machine "$@"
    check "the suite makes its fixed disk" $?
    probe_partition "$1/hd0.img"
    check "the test boot sector is in the active partition" $?
    eject_a "$1"
    check "drive A: is empty" $?
}

# exported DIR EMULATOR OUT: `qevpc export DIR --to EMULATOR OUT` succeeds
# and changes no file of the machine (cmos.bin included); two checks.
exported() {  # dir emulator out
    local before
    before=$(machine_sums "$1")
    "$Q" export "$1" --to "$2" "$3"
    check "export --to $2 succeeds" $?
    [ "$(machine_sums "$1")" = "$before" ]
    check "the export changes no file of the machine" $?
}
machine_sums() {  # dir: an md5sum line a file (but the lock), sorted
    (cd "$1" && find . -type f ! -name .lock -exec md5sum {} + | sort)
}

# probed_export DIR TYPE EMULATOR OUT: a machine as probed_machine makes
# it, exported; one status for it all.
probed_export() {  # dir type emulator out
    suite_machine "$1" "$2" && probe_partition "$1/hd0.img" && eject_a "$1" && "$Q" export "$1" --to "$3" "$4"
}

# The first sector of the disk's active partition.
active_start() {  # image
    sfdisk -d "$1" | sed -n 's/.*start= *\([0-9]*\).*bootable.*/\1/p'
}

# probe_partition IMAGE: the active partition's boot sector becomes a test
# one that writes "PARTITION BOOT SECTOR REACHED" to port 0xE9 (qemu's
# debugcon, Bochs's port_e9_hack), then "Shutdown" to port 0x8900 (Bochs
# ends there) and halts.  Our master boot code in sector 0 starts it.
probe_partition() {  # image
    local start
    start=$(active_start "$1")
    [ -n "$start" ] || return 1
    cat >"$W/probe.asm" <<'ASM'
        bits 16
        org 0x7C00
        xor ax, ax
        mov ds, ax
        mov si, msg
        mov dx, 0xE9
        call say
        mov si, bye
        mov dx, 0x8900
        call say
.halt:  cli
        hlt
        jmp .halt
say:    lodsb
        test al, al
        jz .done
        out dx, al
        jmp say
.done:  ret
msg:    db "PARTITION BOOT SECTOR REACHED", 10, 0
bye:    db "Shutdown", 0
        times 510 - ($ - $$) db 0
        dw 0xAA55
ASM
    nasm -f bin -o "$W/probe.bin" "$W/probe.asm" &&
        dd if="$W/probe.bin" of="$1" bs=512 seek="$start" conv=notrunc status=none
}

# eject_a DIR: drive A: empty (the machine then boots from its fixed disk).
eject_a() {  # dir
    "$Q" run "$1" command --script <(printf 'eject A:\n') >/dev/null 2>&1
    grep -q "^a = ''" "$1/diskettes.toml"
}
