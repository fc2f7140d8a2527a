#!/usr/bin/env bash
# Many commands at once on one machine.  Readers (ls, info, cmos, get)
# never refuse each other; in rounds of writers (put, cmos --set) and
# readers started together, every command either did what it reports or
# was refused with status 2 and a line naming a process of the round and
# what it runs, a reader only ever by a writer, and a refused writer
# changed nothing.
#   lock_rounds.sh QEVPC WORKDIR
# QEVPC_LOCK_READS reads per reader loop (default 40), QEVPC_LOCK_ROUNDS
# rounds of 8 writers and 4 readers (default 4).
. "$(dirname "$0")/lib/checks.sh"
export MTOOLS_SKIP_CHECK=1
reads=${QEVPC_LOCK_READS:-40}
rounds=${QEVPC_LOCK_ROUNDS:-4}
M=$W/m
"$Q" new "$M" --fda 4 --fdb 4 --hd0 2 >/dev/null || { echo "FAIL: qevpc new"; exit 1; }
sed -i '/^\[diskette.b\]/,/^inserted/ s|^inserted = .*|inserted = "shelf/blank-1440k-1.img"|' "$M/machine.toml"
B=$M/shelf/blank-1440k-1.img
echo "seed" >"$W/seed.txt"
"$Q" put "$M" "$W/seed.txt" 'B:\' >/dev/null || { echo "FAIL: qevpc put"; exit 1; }

# A refusal's line: "machine M is in use by process PID (WHAT)"; prints
# "PID WHAT", or nothing when the line is not one.
holder_of() {  # file (a reader's refusal goes on to name --force-share)
    sed -n "s|^qevpc: machine $M is in use by process \([0-9][0-9]*\) (\(.*\))\(; --force-share reads it while it runs\)\?\$|\1 \2|p" "$1"
}

# Three reader loops side by side on a free machine.
reader_loop() {  # name, command...
    local name=$1 i refused=0
    shift
    for ((i = 0; i < reads; i++)); do
        "$Q" "$@" >/dev/null 2>"$W/$name.err.$i"
        [ $? = 2 ] && refused=$((refused + 1)) && cat "$W/$name.err.$i" >>"$W/$name.refusals"
    done
    echo "$refused" >"$W/$name.count"
}
reader_loop ls ls "$M" 'B:\' &
p1=$!
reader_loop info info "$M" &
p2=$!
reader_loop cmos cmos "$M" &
p3=$!
wait $p1 $p2 $p3
total=$(($(cat "$W/ls.count") + $(cat "$W/info.count") + $(cat "$W/cmos.count")))
[ "$total" = 0 ]
ok=$?
check "no reader is refused beside readers ($total of $((3 * reads)): $(cat "$W"/*.refusals 2>/dev/null | head -2))" $ok

# Rounds of 8 writers and 4 readers.
claimed=0 refusals=0 wrong=0 reader_by_reader=0 unnamed=0
for ((r = 0; r < rounds; r++)); do
    declare -A what=()
    pids=()
    start() {  # name, command...
        local name=$1
        shift
        "$Q" "$@" >"$W/$name.out" 2>"$W/$name.err" &
        pids+=($!)
        what[$!]="$name"
        printf '%s\n' "$!" >"$W/$name.pid"
    }
    for k in 0 1 2 3; do
        printf 'round %d writer %d\n' "$r" "$k" >"$W/w$k.txt"
        start "put$k" put "$M" "$W/w$k.txt" "B:\\W$k.TXT"
        start "set$k" cmos "$M" --set "$(printf '0x%02X=0x%02X' $((0x50 + k)) $((r % 255 + 1)))"
    done
    start ls ls "$M" 'B:\'
    start info info "$M"
    start cmos cmos "$M"
    start get get "$M" 'B:\SEED.TXT' -
    status=()
    for p in "${pids[@]}"; do
        wait "$p"
        status[$p]=$?
    done
    # What each process of the round runs, by its process id.
    declare -A cmd_of=()
    for p in "${pids[@]}"; do
        case ${what[$p]} in
        put*) cmd_of[$p]="qevpc put" ;;
        set*) cmd_of[$p]="qevpc cmos" ;;
        *) cmd_of[$p]="qevpc ${what[$p]}" ;;
        esac
    done
    cmos_now=$(od -An -v -tx1 -j $((0x50)) -N 4 "$M/cmos.bin" | tr -s ' \n' ' ')
    read -ra regs <<<"$cmos_now"
    for p in "${pids[@]}"; do
        name=${what[$p]}
        st=${status[$p]}
        if [ "$st" = 2 ]; then
            refusals=$((refusals + 1))
            read -r hp hwhat <<<"$(holder_of "$W/$name.err")"
            if [ -z "${hp:-}" ] || [ -z "${cmd_of[$hp]:-}" ] || [ "$hp" = "$p" ]; then
                unnamed=$((unnamed + 1))
                echo "round $r: $name refused without naming a process of the round: $(cat "$W/$name.err")"
                continue
            fi
            case $name in ls | info | cmos | get)
                case $hwhat in "qevpc ls"* | "qevpc info"* | "qevpc get"* | "qevpc cmos") reader_by_reader=$((reader_by_reader + 1))
                    echo "round $r: reader $name refused by reader $hwhat" ;;
                esac ;;
            esac
        elif [ "$st" = 0 ]; then
            claimed=$((claimed + 1))
        else
            wrong=$((wrong + 1))
            echo "round $r: $name ended with status $st: $(cat "$W/$name.err")"
            continue
        fi
        # A writer's change is there exactly when it reported success.
        case $name in
        put*)
            k=${name#put}
            # The same name every round, this round's contents.
            cmp -s <(mtype -i "$B" "::/W$k.TXT" 2>/dev/null) "$W/w$k.txt"
            there=$?
            ;;
        set*)
            k=${name#set}
            [ "${regs[k]}" = "$(printf %02x $((r % 255 + 1)))" ]
            there=$?
            ;;
        get)
            [ "$st" != 0 ] || [ "$(cat "$W/get.out")" = seed ]
            there=$?
            [ "$st" = 0 ] || there=1
            ;;
        *) there=$([ "$st" = 0 ] && echo 0 || echo 1) ;;
        esac
        if { [ "$st" = 0 ] && [ "$there" != 0 ]; } || { [ "$st" = 2 ] && [ "$there" = 0 ] && [[ $name == put* || $name == set* ]]; }; then
            wrong=$((wrong + 1))
            echo "round $r: $name reported status $st but its change is $([ "$there" = 0 ] && echo there || echo missing)"
        fi
    done
    unset what cmd_of
done
echo "lock_rounds: $rounds rounds, $claimed successes, $refusals refusals"
check "every success happened and every refused writer changed nothing ($wrong wrong)" "$([ $wrong = 0 ]; echo $?)"
check "every refusal names a process of the round and what it runs ($unnamed did not)" "$([ $unnamed = 0 ]; echo $?)"
check "no reader was refused by a reader ($reader_by_reader were)" "$([ $reader_by_reader = 0 ]; echo $?)"
fsck.fat -n "$B" >"$W/fsck.txt" 2>&1
ok=$?
check "fsck.fat -n finds the diskette sound: $(tail -2 "$W/fsck.txt")" $ok
finish lock_rounds
