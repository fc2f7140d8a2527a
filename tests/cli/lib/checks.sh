# Sourced by the shell tests, with their own arguments: $1 the qevpc
# binary (Q), $2 a work directory (W) that is made afresh.  `check TEXT
# STATUS` counts a check (STATUS 0 passed), `fail TEXT` one that failed
# (for `test || fail "what is wrong"`); `finish [NAME]` prints the
# tally and is the script's last command, its status the result.  `skip
# WHY` ends a script whose tool is not installed (ctest counts it skipped).
set -u
Q=$1
W=$2
rm -rf "$W"
mkdir -p "$W"
W=$(cd "$W" && pwd)
failed=0
passed=0
check() {  # description, status
    if [ "$2" = 0 ]; then passed=$((passed + 1)); else echo "FAIL: $1"; failed=$((failed + 1)); fi
}
fail() {  # text
    check "$*" 1
}
finish() {  # [name]
    echo "${1:+$1: }$passed passed, $failed failed"
    [ "$failed" = 0 ]
}
skip() {  # why
    echo "SKIP: $1"
    exit 77
}
# Keep a status before a description that runs a command: in
#   check "... $(cat log)" $?
# the $? would be cat's.  Write `ok=$?` first and pass $ok.
