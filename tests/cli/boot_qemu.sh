#!/usr/bin/env bash
# Our boot code under qemu with its SeaBIOS:
#  - the master boot code FDISK writes loads the active partition's boot
#    sector and jumps to it (a test boot sector there writes to port 0xE9);
#  - the boot sector FORMAT writes without /S prints its "not a system disk"
#    message, on a fixed disk and on a diskette (read from the text screen);
#    a fixed disk's, with or without the kit's system, never asks to remove
#    or replace a diskette.
# usage: boot_qemu.sh QEVPC WORKDIR
. "$(dirname "$0")/lib/checks.sh"
. "$(dirname "$0")/lib/suite_disk.sh"
for tool in qemu-system-i386 nasm; do
    command -v $tool >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done

# Runs qemu until FILE holds TEXT (at most 30 s); prints nothing.
qemu_until() {  # file text qemu-args...
    local file=$1 text=$2
    shift 2
    qemu-system-i386 -display none -no-reboot -nic none "$@" 2>/dev/null &
    local pid=$! i
    for i in $(seq 1 150); do
        grep -qa "$text" "$file" 2>/dev/null && break
        sleep 0.2
    done
    kill $pid 2>/dev/null
    wait $pid 2>/dev/null
}

# The 80x25 text screen of a qemu run after it has settled, one row a line.
qemu_screen() {  # seconds qemu-args...
    local t=$1
    shift
    { sleep "$t"; echo "xp /4000bx 0xb8000"; sleep 1; echo quit; } |
        timeout $((t + 30)) qemu-system-i386 -display none -no-reboot -nic none -monitor stdio "$@" 2>/dev/null |
        tr -d '\r' | grep -a '^00' | sed 's/^[0-9a-f]*: //' | tr ' ' '\n' | grep -a '^0x' | {
            local n=0 b line="" i o c
            local -a glyph
            for i in $(seq 0 255); do glyph[i]=" "; done
            for i in $(seq 32 126); do
                printf -v o '%03o' "$i"
                printf -v c "\\$o"
                glyph[i]=$c
            done
            while read -r b; do
                n=$((n + 1))
                [ $((n % 2)) = 0 ] && continue   # attribute bytes
                line+=${glyph[$((b))]}
                if [ $(((n + 1) / 2 % 80)) = 0 ]; then echo "$line"; line=""; fi
            done
        }
}

# Whether the screen shows TEXT once the machine has settled; a slow host
# gets longer each time.
screen_shows() {  # text out-file qemu-args...
    local text=$1 out=$2 t
    shift 2
    for t in 3 8 20; do
        qemu_screen "$t" "$@" >"$out"
        grep -q "$text" "$out" && return 0
    done
    return 1
}

# --- Master boot code ----------------------------------------------------------
m="$W/mbr"
"$Q" new "$m" --hd0 2 >/dev/null
"$Q" run "$m" 'fdisk <a:\setup\fdsk1_32.key' --keys "" >/dev/null 2>&1
start=$(active_start "$m/hd0.img")
[ -n "$start" ]
check "FDISK made an active partition" $?
cp "$m/hd0.img" "$W/probe.img"
probe_partition "$W/probe.img"
qemu_until "$W/e9.txt" "REACHED" -drive file="$W/probe.img",format=raw,if=ide -boot c -debugcon file:"$W/e9.txt"
grep -q "PARTITION BOOT SECTOR REACHED" "$W/e9.txt"
check "master boot code starts the active partition" $?

# No active partition: the master boot code says so.
"$Q" new "$W/noact" --hd0 2 >/dev/null
printf '1\r\nN\r\n10\r\n\x1b' >"$W/noact.key"
MTOOLS_SKIP_CHECK=1 mcopy -i "$W/noact/shelf/setup-1200k.img" "$W/noact.key" ::NOACT.KEY
"$Q" run "$W/noact" 'fdisk <a:\noact.key' --keys "" >/dev/null 2>&1
screen_shows "No active partition to start" "$W/noact.txt" -drive file="$W/noact/hd0.img",format=raw,if=ide -boot c
check "master boot code without an active partition" $?

# --- Boot sector of a disk formatted without the system ------------------------
"$Q" run "$m" 'FORMAT C:' --keys '"Y",Enter' >/dev/null 2>&1
screen_shows "no operating system on this fixed disk" "$W/hd.txt" -drive file="$m/hd0.img",format=raw,if=ide -boot c
check "fixed disk formatted without /S prints its fixed-disk message" $?
! grep -q "Replace the disk" "$W/hd.txt"
check "a fixed disk's message does not ask to replace the disk" $?
"$Q" run "$m" 'FORMAT C: /S' --keys '"Y",Enter' >/dev/null 2>&1
screen_shows "Set-up kit system on this fixed disk" "$W/hds.txt" -drive file="$m/hd0.img",format=raw,if=ide -boot c
check "fixed disk given the kit's system says so" $?
! grep -q "Remove the diskette" "$W/hds.txt"
check "a fixed disk's message does not ask to remove a diskette" $?

"$Q" new "$W/fd" --fda 4 >/dev/null
"$Q" run "$W/fd" 'format a:' --script <(printf 'insert A: shelf/blank-1440k-1.img\nEnter\n') >/dev/null 2>&1
screen_shows "Not a system disk" "$W/fd.txt" -drive file="$W/fd/shelf/blank-1440k-1.img",format=raw,if=floppy -boot a
check "diskette formatted without /S prints its message" $?
[ "$(od -An -tx1 -N1 "$W/fd/shelf/blank-1440k-1.img" | tr -d ' ')" = eb ]
check "boot sector starts with a short jump" $?

finish
