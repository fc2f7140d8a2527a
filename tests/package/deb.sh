#!/bin/bash
# The Debian package as Debian policy wants it: one executable in /usr/bin,
# linked with Debian's shared libraries and depending on their packages
# (dpkg-shlibdeps), the seven programs as links to it in /usr/lib/qevpc/bin
# (off PATH), the terminal front end and the PNG pictures as modules in
# /usr/lib/qevpc that only a terminal run and --png load, the manual page
# compressed, and a copyright file naming the licences.  Run by .ci/run
# after `make deb`.
# Usage: deb.sh PACKAGE.deb
set -u
DEB=$1
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
failed=0
passed=0
check() {  # description, status
    if [ "$2" = 0 ]; then passed=$((passed + 1)); else echo "FAIL: $1"; failed=$((failed + 1)); fi
}

dpkg-deb -x "$DEB" "$W/root"
check "dpkg-deb unpacks $DEB" $?
R=$W/root
[ "$(ls "$R/usr/bin")" = qevpc ] && [ -f "$R/usr/bin/qevpc" ] && [ ! -L "$R/usr/bin/qevpc" ]
check "/usr/bin holds qevpc alone: $(ls "$R/usr/bin" | tr '\n' ' ')" $?
for prog in hwsetup prepmenu flopgen slicehd volprep sysload hwcheck; do
    [ "$(readlink "$R/usr/lib/qevpc/bin/$prog")" = ../../../bin/qevpc ]
    check "/usr/lib/qevpc/bin/$prog links to /usr/bin/qevpc" $?
done
# The terminal front end and the pictures are modules in /usr/lib/qevpc,
# with the libraries only they use.
needed() { objdump -p "$1" | awk '/NEEDED/ { print $2 }' | tr '\n' ' '; }
for row in "usr/bin/qevpc libstdc++" "usr/lib/qevpc/terminal.so libncursesw libtinfo libstdc++" \
           "usr/lib/qevpc/picture.so libpng16 libz libstdc++"; do
    read -r file libs <<<"$row"
    n=$(needed "$R/$file")
    for lib in $libs; do
        [[ $n == *"$lib".so* ]]
        check "$file links the shared $lib (NEEDED: $n)" $?
    done
done
n=$(needed "$R/usr/bin/qevpc")
for lib in libncursesw libtinfo libpng16 libz; do
    [[ $n != *"$lib".so* ]]
    check "usr/bin/qevpc leaves $lib to the modules (NEEDED: $n)" $?
done
depends=$(dpkg-deb -f "$DEB" Depends)
for pkg in libstdc++6 libncursesw6 libpng16-16 zlib1g console-data; do
    [[ ", $depends," == *", $pkg "* || ", $depends," == *", $pkg,"* ]]
    check "the package depends on $pkg (Depends: $depends)" $?
done
gzip -t "$R/usr/share/man/man1/qevpc.1.gz" && [ ! -e "$R/usr/share/man/man1/qevpc.1" ]
check "the manual page is compressed" $?
C=$R/usr/share/doc/qevpc/copyright
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$C" &&
    grep -q '^License: GPL-2' "$C" && grep -q 'default8x16.psf' "$C" && grep -q '^Files: \*' "$C"
check "usr/share/doc/qevpc/copyright names our licence and the console font's" $?

# The unpacked tree in use (the modules found beside the executable, as in
# /usr/lib/qevpc): a run that needs neither module loads neither library; a
# terminal run and --png load theirs.  Without the modules those two say
# which file is missing, and every other run still works.
. "$(dirname "$0")/../cli/lib/tmux.sh"
trap 'T kill-server 2>/dev/null; rm -rf "$W"' EXIT
export XDG_DATA_HOME=$W/xdg
"$R/usr/bin/qevpc" new "$W/m" --hd0 2 >/dev/null
check "the unpacked qevpc makes a machine" $?
LD_DEBUG=files "$R/usr/bin/qevpc" info "$W/m" >/dev/null 2>"$W/ld.log"
ok=$?
! grep -qE 'file=lib(ncursesw|tinfo|png16|z)\.so' "$W/ld.log"
check "qevpc info ($ok) loads neither curses nor libpng nor zlib" $?
png_size() {  # file: "WIDTH HEIGHT" of a PNG file's header
    python3 -c 'import struct, sys
d = open(sys.argv[1], "rb").read(24)
assert d[:8] == b"\x89PNG\r\n\x1a\n" and d[12:16] == b"IHDR"
print(*struct.unpack(">II", d[16:24]))' "$1" 2>/dev/null
}
"$R/usr/bin/qevpc" run "$W/m" hwcheck --keys '' --png "$W/s.png"
[ "$(png_size "$W/s.png")" = "640 400" ]
check "--png through picture.so writes a 640x400 PNG" $?
start_pane "TERM=xterm-256color $R/usr/bin/qevpc run $W/m hwsetup"
wait_for "Main Setup Menu"
send Escape
wait_for "EXIT=0"

cp -a "$R" "$W/bare"
rm "$W/bare/usr/lib/qevpc/terminal.so" "$W/bare/usr/lib/qevpc/picture.so"
B=$W/bare/usr/bin/qevpc
start_pane "TERM=xterm-256color $B run $W/m hwsetup"
wait_for "EXIT=2"
pane | tr -d '\n' | grep -qF "cannot use the terminal: $W/bare/usr/lib/qevpc/terminal.so: cannot open shared object file"
check "a terminal run without terminal.so names it: $(pane | tr -s '\n' ' ')" $?
"$B" run "$W/m" hwcheck --keys '' --png "$W/bare.png" 2>"$W/png.err"
ok=$?
[ "$ok" = 1 ] && [ ! -e "$W/bare.png" ] &&
    grep -qF "cannot write the picture: $W/bare/usr/lib/qevpc/picture.so: cannot open shared object file" "$W/png.err"
check "--png without picture.so fails ($ok) naming it: $(cat "$W/png.err")" $?
"$B" run "$W/m" hwcheck </dev/null >/dev/null && "$B" info "$W/m" >/dev/null
check "without the modules a run off the terminal and info still work" $?

echo "deb: $passed passed, $failed failed"
[ "$failed" = 0 ]
