#!/usr/bin/env bash
# qevpc pack and unpack: the machine directory as a POSIX tar that GNU tar
# reads (sparse images as sparse members, the lock and temporary files left
# out), unpacked to the same files, sparse again; GNU tar's own sparse
# archive of a machine unpacks too.  Refused archives (absolute paths,
# '..', links, devices, not a machine, a folder that holds a machine) give
# status 2 and a message, and leave nothing behind.
#   bash pack.sh QEVPC_BINARY WORKDIR
. "$(dirname "$0")/lib/checks.sh"
export XDG_DATA_HOME="$W/xdg"
M=$W/m
"$Q" new "$M" --hd0 40 --blank-disks >/dev/null || { echo "FAIL: qevpc new"; exit 1; }
# Data in the middle of the disk, a write-protected diskette, and what
# interrupted saves leave behind.
printf 'sector data %.0s' $(seq 60) | dd of="$M/hd0.img" bs=512 seek=40000 conv=notrunc status=none
chmod a-w "$M/shelf/system-360k.img"
echo stale >"$M/cmos.bin.tmp.99999"
echo stale >"$M/hd0.fmt.new"
touch "$M/.lock"
same_files() {  # A B: every file of machine A is in B byte for byte, and no other
    (cd "$1" && find . -type f ! -name '.lock' ! -name '*.tmp.*' ! -name '*.new' | sort) >"$W/a.list"
    (cd "$2" && find . -type f ! -name '.lock' | sort) >"$W/b.list"
    cmp -s "$W/a.list" "$W/b.list" || return 1
    while read -r f; do cmp -s "$1/$f" "$2/$f" || return 1; done <"$W/a.list"
}
allocated_kb() { du -k "$1" | cut -f1; }

"$Q" pack "$M" "$W/m.tar"
check "pack writes the machine" $?
tar -tf "$W/m.tar" >"$W/names" 2>"$W/tar.err"
check "GNU tar lists the archive ($(cat "$W/tar.err"))" $?
grep -qx 'hd0.img' "$W/names" && grep -qx 'shelf/setup-1200k.img' "$W/names" && grep -qx 'machine.toml' "$W/names"
check "the archive names the machine's files as they are named in it" $?
! grep -qE '(^|/)\.lock$|\.tmp\.|\.new$' "$W/names"
check "the lock and the temporary files of saves are left out" $?
size=$(stat -c %s "$W/m.tar")
[ "$size" -lt 1048576 ]
check "a 40 MB disk of zeros packs small ($size bytes)" $?

mkdir "$W/gnu" && tar -xf "$W/m.tar" -C "$W/gnu"
same_files "$M" "$W/gnu"
check "GNU tar extracts the same files" $?
[ "$(allocated_kb "$W/gnu/hd0.img")" -lt 1024 ]
check "GNU tar extracts the disk image sparse" $?

"$Q" unpack "$W/m.tar" "$W/u"
check "unpack makes the machine" $?
same_files "$M" "$W/u"
check "unpack gives the same files" $?
[ "$(allocated_kb "$W/u/hd0.img")" -lt 1024 ]
check "the unpacked disk image is sparse ($(allocated_kb "$W/u/hd0.img") KB)" $?
[ "$(stat -c %a "$W/u/shelf/system-360k.img")" = 444 ]
check "a write-protected diskette stays write-protected" $?
"$Q" info "$W/u" >"$W/info.txt"
check "the unpacked machine opens in qevpc info" $?

(cd "$M" && tar --format=posix --sparse --sparse-version=1.0 --exclude=.lock --exclude='*.tmp.*' --exclude='*.new' -cf "$W/gnu.tar" .)
"$Q" unpack "$W/gnu.tar" "$W/from-gnu"
check "a machine GNU tar packed (pax, sparse 1.0) unpacks" $?
same_files "$M" "$W/from-gnu"
check "... to the same files" $?

mkdir "$W/empty-dir"
"$Q" unpack "$W/m.tar" "$W/empty-dir"
check "unpack takes an empty folder" $?

# Refusals: each archive is made by Python's tarfile (pax format).
refused() {  # description tar-file target [text the message holds]
    out=$("$Q" unpack "$2" "$3" 2>&1)
    st=$?
    [ "$st" = 2 ] && [ ! -e "$3/machine.toml" ] && ! ls -a "$(dirname "$3")" | grep -q '\.unpack\.' &&
        { [ -z "${4:-}" ] || grep -qF -- "$4" <<<"$out"; }
    check "$1 is refused with a message and nothing left ($st: $out)" $?
}
python3 - "$W" "$M" <<'PY'
import io, sys, tarfile
w, m = sys.argv[1], sys.argv[2]
def make(name, *members, base=True):
    with tarfile.open(f"{w}/{name}.tar", "w", format=tarfile.PAX_FORMAT) as t:
        if base:
            t.add(f"{m}/machine.toml", "machine.toml")
            t.add(f"{m}/cmos.bin", "cmos.bin")
        for info, data in members:
            t.addfile(info, io.BytesIO(data) if data is not None else None)
def f(name, data=b"x"):
    i = tarfile.TarInfo(name); i.size = len(data); return i, data
def kind(name, type_, link=""):
    i = tarfile.TarInfo(name); i.type = type_; i.linkname = link; return i, None
make("absolute", f("/tmp/qevpc-planted"))
make("dotdot", f("shelf/../../planted"))
make("symlink", kind("shelf/link.img", tarfile.SYMTYPE, "/etc/passwd"))
make("hardlink", kind("shelf/hard.img", tarfile.LNKTYPE, "cmos.bin"))
make("device", kind("shelf/dev", tarfile.CHRTYPE))
make("fifo", kind("shelf/fifo", tarfile.FIFOTYPE))
make("no-machine", f("readme.txt", b"hello"), base=False)
make("bad-toml", f("machine.toml", b"[[[ not toml"), base=False)
open(f"{w}/random.tar", "wb").write(bytes((i * 37 + 11) % 256 for i in range(20480)))
open(f"{w}/empty.tar", "wb").close()
PY
refused "an absolute path" "$W/absolute.tar" "$W/r1" "absolute"
[ ! -e /tmp/qevpc-planted ]
check "nothing was written at the absolute path" $?
refused "a path with .." "$W/dotdot.tar" "$W/r2" "outside"
[ ! -e "$W/planted" ]
check "nothing was written outside the folder" $?
refused "a symbolic link" "$W/symlink.tar" "$W/r3" "link"
refused "a hard link" "$W/hardlink.tar" "$W/r4" "link"
refused "a device" "$W/device.tar" "$W/r5" "device"
refused "a pipe" "$W/fifo.tar" "$W/r6" "pipe"
refused "a tar without machine.toml" "$W/no-machine.tar" "$W/r7" "not a machine"
refused "a machine that does not load" "$W/bad-toml.tar" "$W/r8" "not a machine"
refused "a file that is no tar" "$W/random.tar" "$W/r9" "not a tar"
refused "an empty file" "$W/empty.tar" "$W/r10" "empty"
before=$(cd "$W/u" && find . -type f ! -name .lock -exec sha256sum {} + | sort)
out=$("$Q" unpack "$W/m.tar" "$W/u" 2>&1)
[ $? = 2 ] && grep -q 'already holds a machine' <<<"$out"
check "a folder that already holds a machine is refused ($out)" $?
after=$(cd "$W/u" && find . -type f ! -name .lock -exec sha256sum {} + | sort)
[ "$before" = "$after" ]
check "the machine already there is unchanged" $?

XDG_DATA_HOME="$W/empty-xdg" "$Q" pack "$W/default.tar" 2>"$W/nodefault.err"
st=$?
[ "$st" = 2 ] && grep -q 'no default machine' "$W/nodefault.err" && [ ! -e "$W/empty-xdg/qevpc/default" ]
check "pack without a directory and no default machine says so and makes none ($(cat "$W/nodefault.err"))" $?

ln -s /etc/hostname "$M/shelf/linked.img"
"$Q" pack "$M" "$W/linked.tar" 2>"$W/pack.err"
st=$?
[ "$st" = 2 ] && grep -q 'symbolic link' "$W/pack.err" && [ ! -e "$W/linked.tar" ]
check "pack refuses a machine with a symbolic link in it ($(cat "$W/pack.err"))" $?
finish pack
