# Sourced after checks.sh: the exported machine started headless in qemu
# and Bochs, each run bounded by a timeout.

# run_qemu_export OUTDIR E9FILE TEXT [QEMU ARGS...]: OUTDIR/run-qemu.sh without a
# display or a reboot, port 0xE9 into E9FILE (qemu's debugcon), an
# isa-debug-exit device at port 0xF4 (a byte there ends qemu), the further
# arguments last; at most 30 s, until E9FILE holds TEXT or qemu ends.  The
# status says whether E9FILE holds TEXT.
run_qemu_export() {  # outdir e9-file text [qemu args...]
    local out=$1 e9=$2 text=$3 pid i
    shift 3
    (cd "$W" && exec timeout -k 2 30 "$out/run-qemu.sh" -display none -no-reboot -debugcon file:"$e9" \
        -device isa-debug-exit,iobase=0xf4,iosize=1 "$@") >/dev/null 2>&1 &
    pid=$!
    for i in $(seq 1 150); do
        grep -aq "$text" "$e9" 2>/dev/null && break
        kill -0 $pid 2>/dev/null || break
        sleep 0.2
    done
    kill $pid 2>/dev/null
    wait $pid 2>/dev/null
    grep -aq "$text" "$e9" 2>/dev/null
}

# bochs_run DIR RC LOG OUT [OPTION...]: Bochs on a terminal of its own
# (script(1) gives it one; its terminal display draws there), in DIR, from
# the bochsrc RC, the debugger told to continue, Bochs's log into LOG, the
# further options as bochsrc lines; at most 60 s (Bochs ignores the
# timeout's SIGTERM while it runs: a KILL follows).  What the guest writes to
# port 0xE9 arrives on that terminal, which goes to OUT.
bochs_run() {  # dir rc-file log out [option...]
    local dir=$1 rc=$2 log=$3 out=$4 opts="" o
    shift 4
    for o in "$@"; do opts+=" $(printf %q "$o")"; done
    echo c >"$W/debugger.txt"
    printf 'cd %q && TERM=xterm timeout -k 2 60 bochs -q -f %q -rc %q %q %q%s </dev/null\n' \
        "$dir" "$rc" "$W/debugger.txt" 'display_library: term' "log: $log" "$opts" >"$W/bochs-run.sh"
    script -qec "bash $(printf %q "$W/bochs-run.sh")" /dev/null </dev/null >"$out" 2>&1
}
