#!/usr/bin/env bash
# The frame call of tools/replay on an idle machine and under a competing load:
# each tracker on each sequence, replayed RUNS times idle and RUNS times while
# busyload keeps 15 threads busy (started here before each loaded replay,
# bounded in time, and ended here right after it). Prints, per tracker, sequence
# and condition, the frame call's median, p99 and maximum (the median over the
# runs of each run's median and p99, the largest maximum), the ratios the
# targets are stated in (idle p99 over idle median, loaded p99 over idle p99),
# and the tracker's own per-stage times (mean per frame over all runs, from a
# timing configuration).
#
# usage: scripts/bench-replay-load.sh [--runs N] [--build DIR] [--before DIR]
#            [--trackers LIST] [--sequences LIST] [--no-stages]
#   --build DIR       Release build with replay, velkor_skel, seqgen and busyload
#                     (default build-rel; built here when out of date)
#   --before DIR      a Release build of an earlier library with its own replay
#                     (DIR/bin/replay, its libraries in DIR/lib): every replay is
#                     paired with one of that build, alternating, so both see the
#                     same load; the tables then give before and after
#   --trackers LIST   comma-separated: default, slice-map (default: default)
#   --sequences LIST  comma-separated, made here once when missing:
#                     sample (data/sample), seq30 (30 s seqgen), drift60 (60 s
#                     with the exposure drifting by up to 20 % every second),
#                     real60 (60 s --realistic: a real rig's noise, blur,
#                     vignetting and exposure steps) (default: sample,seq30)
#   --no-stages       no timing-configuration replays and no stage tables
# The replays' files land in DIR/bench-replay-load.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
build=build-rel
before=
trackers=default
sequences=sample,seq30
stages=1
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        --before) before="$2"; shift 2 ;;
        --trackers) trackers="$2"; shift 2 ;;
        --sequences) sequences="$2"; shift 2 ;;
        --no-stages) stages=0; shift ;;
        *) echo "usage: $0 [--runs N] [--build DIR] [--before DIR] [--trackers LIST] [--sequences LIST]" \
                "[--no-stages]" >&2; exit 2 ;;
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

# sequencePath NAME: the recording's folder, made once.
sequencePath() {
    local name="$1" dir=""
    case "$name" in
        sample) echo data/sample; return ;;
        seq30) dir="$build/bench-seq30"; set -- --seed 5 --rest-seconds 1 --motion-seconds 29 ;;
        drift60) dir="$build/bench-drift60"; set -- --seed 5 --rest-seconds 1 --motion-seconds 59 --exposure-change 0.2 ;;
        real60) dir="$build/bench-real60"; set -- --realistic --seed 5 --rest-seconds 1 --motion-seconds 59 ;;
        *) echo "unknown sequence $name" >&2; exit 2 ;;
    esac
    if [ ! -f "$dir/mav0/cam0/data.csv" ]; then
        rm -rf "$dir"
        "$build/bin/seqgen" "$dir" "$@" >/dev/null
    fi
    echo "$dir"
}

# The shipped configuration the replay picks for each tracker, and that
# configuration with the tracker's per-frame timing record.
shippedConfig() {
    case "$1" in
        default) echo tools/replay/config/tracker-stereo-autocal.xml ;;
        slice-map) echo tools/replay/config/tracker-slicemap.xml ;;
        *) echo "unknown tracker $1" >&2; exit 2 ;;
    esac
}
for tracker in ${trackers//,/ }; do
    sed 's|<Logging level="2"/>|<Logging level="2" logToJSON="true" logTimingKPI="true"/>|' \
        "$(shippedConfig "$tracker")" >"$out/timing-$tracker.xml"
done

load=
stopLoad() {
    if [ -n "$load" ]; then
        kill "$load" 2>/dev/null || true
        wait "$load" 2>/dev/null || true
        load=
    fi
}
trap stopLoad EXIT

# replayOnce BUILD SEQUENCE TRACKER CONDITION TAG RUN [--config FILE]
replayOnce() {
    local dir="$1" seq="$2" tracker="$3" condition="$4" tag="$5" run="$6"
    shift 6
    local name
    name="$(basename "$seq")"
    local result="$out/$tag/$tracker-$name-$condition-$run"
    mkdir -p "$out/$tag"
    if [ "$condition" = loaded ]; then
        "$build/bin/busyload" "$loadThreads" "$loadSeconds" &
        load=$!
        # Let the load's threads reach the processors first.
        sleep 0.5
    fi
    LD_LIBRARY_PATH="$dir/lib" "$dir/bin/replay" "$seq" "$result" --tracker "$tracker" "$@" >"$result.txt" 2>&1 ||
        { stopLoad; cat "$result.txt" >&2; exit 1; }
    stopLoad
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
names=()
for s in ${sequences//,/ }; do
    seq="$(sequencePath "$s")"
    names+=("$(basename "$seq")")
    for tracker in ${trackers//,/ }; do
        for condition in idle loaded; do
            for run in $(seq 1 "$runs"); do
                if [ -n "$before" ]; then replayOnce "$before" "$seq" "$tracker" "$condition" before "$run"; fi
                replayOnce "$build" "$seq" "$tracker" "$condition" after "$run"
                if [ "$stages" = 1 ]; then
                    if [ -n "$before" ]; then
                        replayOnce "$before" "$seq" "$tracker" "$condition" before "t$run" \
                            --config "$out/timing-$tracker.xml"
                    fi
                    replayOnce "$build" "$seq" "$tracker" "$condition" after "t$run" --config "$out/timing-$tracker.xml"
                fi
            done
        done
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$out" "$runs" "$stages" "$trackers" "${names[@]}" <<'PY'
import json, os, re, statistics, sys

out, runs, stages, trackers = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1", sys.argv[4].split(",")
seqs = sys.argv[5:]
tags = [t for t in ("before", "after") if os.path.isdir(os.path.join(out, t))]
line = re.compile(r"frame calls\s+(\d+) calls, median ([\d.]+) ms, p99 ([\d.]+) ms, max ([\d.]+) ms")

def frames(tag, tracker, seq, condition):
    rows = []
    for run in range(1, runs + 1):
        with open(os.path.join(out, tag, f"{tracker}-{seq}-{condition}-{run}.txt")) as f:
            m = line.search(f.read())
        rows.append(tuple(float(m.group(k)) for k in (2, 3, 4)))
    return rows

def summary(rows):
    return (statistics.median(r[0] for r in rows), statistics.median(r[1] for r in rows), max(r[2] for r in rows))

def stageMeans(tag, tracker, seq, condition):
    names, sums, frames_seen = None, None, 0
    for run in range(1, runs + 1):
        with open(os.path.join(out, tag, f"{tracker}-{seq}-{condition}-t{run}", "vio.json")) as f:
            for text in f:
                record = json.loads(text)
                names = record.get("TimingKPInames", names)
                kpi = record["TimingKPI"]
                sums = kpi if sums is None else [a + b for a, b in zip(sums, kpi)]
                frames_seen += 1
    return names, [s / frames_seen for s in sums]

print()
print("| Tracker | Sequence | Build | idle: median / p99 / max (ms) | loaded: median / p99 / max (ms) "
      "| idle p99 / median | loaded p99 / idle p99 | runs |")
print("|---|---|---|---|---|---|---|---|")
for tracker in trackers:
    for seq in seqs:
        for tag in tags:
            idle = summary(frames(tag, tracker, seq, "idle"))
            loaded = summary(frames(tag, tracker, seq, "loaded"))
            print(f"| {tracker} | {seq} | {tag} | %.2f / %.2f / %.1f | %.2f / %.2f / %.1f | %.2f | %.2f | {runs} |"
                  % (idle + loaded + (idle[1] / idle[0], loaded[1] / idle[1])))

if stages:
    for tracker in trackers:
        for seq in seqs:
            print()
            print(f"Stages, {tracker}, {seq}, mean per frame (ms):")
            print()
            table = {}
            for tag in tags:
                for condition in ("idle", "loaded"):
                    names, means = stageMeans(tag, tracker, seq, condition)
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
