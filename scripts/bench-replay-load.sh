#!/usr/bin/env bash
# The frame call of tools/replay on an idle machine and under a competing load:
# data/sample and a 30 s seqgen sequence, each replayed RUNS times idle and RUNS
# times while busyload keeps 15 threads busy (started here before each loaded
# replay, bounded in time, and ended here right after it). Prints, per sequence
# and condition, the frame call's median, p99 and maximum (the median over the
# runs of each run's median and p99, the largest maximum), and the tracker's own
# per-stage times (mean per frame over all runs, from a timing configuration).
#
# usage: scripts/bench-replay-load.sh [--runs N] [--build DIR] [--before DIR]
#   --build DIR   Release build with replay, velkor_skel, seqgen and busyload
#                 (default build-rel; built here when out of date)
#   --before DIR  a Release build of an earlier library with its own replay: every
#                 replay is paired with one of that build, alternating, so both
#                 see the same load; the tables then give before and after
# The replays' files land in DIR/bench-replay-load.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
build=build-rel
before=
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        --before) before="$2"; shift 2 ;;
        *) echo "usage: $0 [--runs N] [--build DIR] [--before DIR]" >&2; exit 2 ;;
    esac
done

loadThreads=15
# Far longer than one replay, so the load never ends early; ended after each replay.
loadSeconds=300

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVK_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j8 --target replay velkor_skel seqgen busyload >/dev/null

out="$build/bench-replay-load"
rm -rf "$out"
mkdir -p "$out"
seq30="$build/bench-seq30"
if [ ! -f "$seq30/mav0/cam0/data.csv" ]; then
    rm -rf "$seq30"
    "$build/bin/seqgen" "$seq30" --seed 5 --rest-seconds 1 --motion-seconds 29 >/dev/null
fi
# The shipped configuration the replay picks for both recordings, with the
# tracker's per-frame timing record.
timing="$out/tracker-timing.xml"
sed 's|<Logging level="2"/>|<Logging level="2" logToJSON="true" logTimingKPI="true"/>|' \
    tools/replay/config/tracker-stereo-autocal.xml >"$timing"

load=
stopLoad() {
    if [ -n "$load" ]; then
        kill "$load" 2>/dev/null || true
        wait "$load" 2>/dev/null || true
        load=
    fi
}
trap stopLoad EXIT

# replayOnce BUILD SEQUENCE CONDITION TAG RUN [--config FILE]
replayOnce() {
    local bin="$1/bin/replay" seq="$2" condition="$3" tag="$4" run="$5"
    shift 5
    local dir="$out/$tag/$(basename "$seq")-$condition-$run"
    mkdir -p "$out/$tag"
    if [ "$condition" = loaded ]; then
        "$build/bin/busyload" "$loadThreads" "$loadSeconds" &
        load=$!
        # Let the load's threads reach the processors first.
        sleep 0.5
    fi
    "$bin" "$seq" "$dir" "$@" >"$dir.txt" 2>&1 || { stopLoad; cat "$dir.txt" >&2; exit 1; }
    stopLoad
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for seq in data/sample "$seq30"; do
    for condition in idle loaded; do
        for run in $(seq 1 "$runs"); do
            if [ -n "$before" ]; then replayOnce "$before" "$seq" "$condition" before "$run"; fi
            replayOnce "$build" "$seq" "$condition" after "$run"
            if [ -n "$before" ]; then replayOnce "$before" "$seq" "$condition" before "t$run" --config "$timing"; fi
            replayOnce "$build" "$seq" "$condition" after "t$run" --config "$timing"
        done
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$out" "$runs" <<'PY'
import glob, json, os, re, statistics, sys

out, runs = sys.argv[1], int(sys.argv[2])
tags = [t for t in ("before", "after") if os.path.isdir(os.path.join(out, t))]
line = re.compile(r"frame calls\s+(\d+) calls, median ([\d.]+) ms, p99 ([\d.]+) ms, max ([\d.]+) ms")

def frames(tag, seq, condition):
    rows = []
    for run in range(1, runs + 1):
        with open(os.path.join(out, tag, f"{seq}-{condition}-{run}.txt")) as f:
            m = line.search(f.read())
        rows.append(tuple(float(m.group(k)) for k in (2, 3, 4)))
    return rows

def stages(tag, seq, condition):
    names, sums, frames_seen = None, None, 0
    for run in range(1, runs + 1):
        with open(os.path.join(out, tag, f"{seq}-{condition}-t{run}", "vio.json")) as f:
            for text in f:
                record = json.loads(text)
                names = record.get("TimingKPInames", names)
                kpi = record["TimingKPI"]
                sums = kpi if sums is None else [a + b for a, b in zip(sums, kpi)]
                frames_seen += 1
    return names, [s / frames_seen for s in sums]

seqs = ["sample", "bench-seq30"]
print()
print("| Sequence | Condition | " + " | ".join(f"{t}: median / p99 / max (ms)" for t in tags) + " | runs |")
print("|---|---|" + "---|" * len(tags) + "---|")
for seq in seqs:
    for condition in ("idle", "loaded"):
        cells = []
        for tag in tags:
            rows = frames(tag, seq, condition)
            cells.append("%.2f / %.2f / %.1f" % (statistics.median(r[0] for r in rows),
                                                statistics.median(r[1] for r in rows), max(r[2] for r in rows)))
        print(f"| {seq} | {condition} | " + " | ".join(cells) + f" | {runs} |")

for seq in seqs:
    print()
    print(f"Stages, {seq}, mean per frame (ms):")
    print()
    table = {}
    for tag in tags:
        for condition in ("idle", "loaded"):
            names, means = stages(tag, seq, condition)
            table[(tag, condition)] = dict(zip(names, means))
    header = [f"{t} {c}" for t in tags for c in ("idle", "loaded")]
    print("| Stage | " + " | ".join(header) + " |")
    print("|---|" + "---|" * len(header))
    for name in names:
        values = [table[(t, c)][name] for t in tags for c in ("idle", "loaded")]
        if max(values) < 0.005:
            continue
        print(f"| {name} | " + " | ".join("%.2f" % v for v in values) + " |")
PY
