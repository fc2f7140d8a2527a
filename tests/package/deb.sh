#!/bin/bash
# The Debian package as Debian policy wants it: one executable in /usr/bin,
# linked with Debian's shared libraries and depending on their packages
# (dpkg-shlibdeps), the seven programs as links to it in /usr/lib/qevpc/bin
# (off PATH), the manual page compressed, and a copyright file naming the
# licences.  Run by .ci/run after `make deb`.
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
needed=$(objdump -p "$R/usr/bin/qevpc" | awk '/NEEDED/ { print $2 }' | tr '\n' ' ')
for lib in libstdc++ libncursesw libtinfo libpng16 libz; do
    [[ $needed == *"$lib".so* ]]
    check "qevpc links the shared $lib (NEEDED: $needed)" $?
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

echo "deb: $passed passed, $failed failed"
[ "$failed" = 0 ]
