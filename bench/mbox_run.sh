#!/bin/bash
# The mailbox benchmark, run by hand:
#
#   bench/mbox_run.sh BUILD_DIR WORK_DIR OUT_DIR [SIZE_MIB] [RUNS]
#
# Generates the mailboxes into WORK_DIR (once; SIZE_MIB defaults to 2048):
# lf.mbox and crlf.mbox with one message in ten marked deleted, nodel.mbox
# without deleted messages, and line200.mbox, one message whose body is a
# single line of 200 MiB. Then times, RUNS times each (default 3), writing
# into OUT_DIR (emptied before every run, outside the timing):
#   mbox_bench mbox    against cp and cat of the same file,
#   mbox_bench eml     against bench/mbox_peer.py eml (Python's mailbox),
#   mbox_bench both,   and the peak memory of each, also on line200.mbox.
# Prints the median wall time and the peak resident memory of every command.
# The inputs stay in the page cache on a machine with enough memory: the
# figures are warm-cache figures.
set -euo pipefail
build=$1 work=$2 out=$3 size=${4:-2048} runs=${5:-3}
here=$(cd "$(dirname "$0")" && pwd)
bench=$build/bench/mbox_bench
mkdir -p "$work" "$out"

gen() { [ -f "$work/$1" ] || python3 "$here/mbox_gen.py" "$work/$1" "${@:2}"; }
gen lf.mbox "$size"
gen crlf.mbox "$size" --crlf
gen nodel.mbox "$size" --deleted 0
gen line200.mbox 200 --one-line
cat "$work"/*.mbox > /dev/null

# time_cmd LABEL COMMAND...: median wall seconds and largest peak KiB of RUNS runs.
time_cmd() {
    local label=$1; shift
    local walls=() peak=0
    for ((i = 0; i < runs; i++)); do
        rm -rf "$out/run"; mkdir "$out/run"; sync
        local t
        t=$( { /usr/bin/time -f "%e %M" "$@" > /dev/null; } 2>&1 | tail -1)
        walls+=("${t% *}")
        [ "${t#* }" -gt "$peak" ] && peak=${t#* }
    done
    rm -rf "$out/run"
    printf '%-28s %8s s  %8s KiB\n' "$label" "$(printf '%s\n' "${walls[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")" "$peak"
}

for f in nodel lf crlf; do
    time_cmd "cp $f" cp "$work/$f.mbox" "$out/run/x"
    time_cmd "cat $f" sh -c "cat '$work/$f.mbox' > '$out/run/x'"
    time_cmd "mbox $f" "$bench" mbox "$work/$f.mbox" "$out/run"
    time_cmd "eml $f" "$bench" eml "$work/$f.mbox" "$out/run"
    time_cmd "both $f" "$bench" both "$work/$f.mbox" "$out/run"
done
time_cmd "python eml lf" python3 "$here/mbox_peer.py" eml "$work/lf.mbox" "$out/run"
time_cmd "none line200" "$bench" none "$work/line200.mbox" "$out/run"
time_cmd "mbox line200" "$bench" mbox "$work/line200.mbox" "$out/run"
time_cmd "both line200" "$bench" both "$work/line200.mbox" "$out/run"
