#!/usr/bin/env bash
# qevpc insert and eject from the shell: images found by the shelf's name,
# relative to the machine directory or absolute; the drive keeps them for
# the next boot; a diskette the drive cannot take, a missing image and a
# drive the machine lacks are refused with a message and change nothing.
# usage: diskette_commands.sh QEVPC WORKDIR
. "$(dirname "$0")/lib/checks.sh"
M=$W/m
"$Q" new "$M" >/dev/null
check "new" $?
state() { grep "^$1 = " "$M/diskettes.toml" 2>/dev/null; }
holds() {  # description drive image ('' for none): diskettes.toml says so
    [ "$(state "$2")" = "$2 = '$3'" ]
    local st=$?
    check "$1 ($(state "$2"))" $st
}

"$Q" eject "$M" A:
check "eject A:" $?
holds "A: is empty" a ""
"$Q" boot "$M" --keys '' --screen "$W/empty.txt" >/dev/null 2>&1
grep -q "No boot device: drive A: is empty, and there is no fixed disk." "$W/empty.txt"
check "the next boot finds A: empty" $?

"$Q" insert "$M" a blank-1200k-2.img
check "insert by the shelf's name" $?
holds "A: holds the shelf's image" a "shelf/blank-1200k-2.img"
"$Q" insert "$M" A: shelf/setup-1200k.img
check "insert relative to the machine directory" $?
holds "A: holds the set-up diskette" a "shelf/setup-1200k.img"
mkdir -p "$W/mine"
cp "$M/shelf/blank-1200k-1.img" "$W/mine/own.img"
printf '\n[shelf]\ndirs = ["%s"]\n' "$W/mine" >>"$M/machine.toml"
"$Q" insert "$M" A: "$W/mine/own.img"
check "insert an absolute path on a shelf of machine.toml" $?
holds "A: holds the image" a "$W/mine/own.img"
"$Q" boot "$M" --keys '' --screen "$W/own.txt" >/dev/null 2>&1
grep -q "Not a system disk" "$W/own.txt"
check "the next boot reads it" $?

before=$(cat "$M/diskettes.toml")
refused() {  # description expected-message args...
    local what=$1 msg=$2
    shift 2
    "$Q" "$@" >"$W/out" 2>&1
    local st=$?
    [ "$st" = 2 ] && grep -qF -- "$msg" "$W/out" && [ "$(cat "$M/diskettes.toml")" = "$before" ]
    st=$?
    check "$what is refused ($(cat "$W/out"))" $st
}
truncate -s 1474560 "$W/mine/big.img"
refused "a 1.44 MB diskette in a 1.2 MB drive" "does not fit drive A:" insert "$M" A: big.img
truncate -s 1000 "$W/mine/odd.img"
refused "an image of no diskette size" "is no diskette size" insert "$M" A: "$W/mine/odd.img"
cp "$W/mine/own.img" "$W/stray.img"
refused "an image off the machine's shelves" "lies outside the machine directory and its shelves" insert "$M" A: "$W/stray.img"
refused "an image that is not there" "no diskette image nothere.img" insert "$M" A: nothere.img
refused "a drive the machine lacks" "the machine has no drive B:" insert "$M" B: setup-1200k.img
refused "a drive that is no diskette drive" "expected the drive A: or B:, not 'C:'" eject "$M" C:
refused "an eject without its drive" "eject: missing the drive A: or B: after $M (qevpc eject $M A:)" eject "$M"
refused "an insert without its drive" "insert: missing the drive A: or B: after $M" insert "$M" setup-1200k.img
# The host's commands say of B: what eject says, and list the drives there are.
"$Q" ls "$M" 'B:\' >"$W/out" 2>&1
st=$?
check "ls of a drive B: the machine lacks: status 1, the eject's words ($(cat "$W/out"))" \
    "$([ $st = 1 ] && grep -qx 'qevpc: the machine has no drive B:' "$W/out"; echo $?)"
"$Q" ls "$M" 'Q:\' >"$W/out" 2>&1
check "ls of a letter past the drives lists A: alone ($(cat "$W/out"))" \
    "$(grep -qF 'there is no drive Q: on this machine (drives: A:)' "$W/out"; echo $?)"

finish diskette_commands
