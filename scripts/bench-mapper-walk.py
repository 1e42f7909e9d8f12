#!/usr/bin/env python3
"""The SLAM mapper on a walk, through tools/replay with a mapping configuration.

Replays SEQUENCE with the configuration given (default
tools/replay/config/tracker-stereo-mapping.xml) with the library's log at INFO,
and prints:
- per mapper task (its "DONE time overall" lines: the synchronous and the
  asynchronous tasks) the number of runs, the median and the worst time, and for
  the local bundle adjustment the runs over its time-out plus 10 %;
- the replay's resident memory, sampled every half second of wall time, against
  the recording's time the replay had reached (its progress lines): one row per
  --every seconds of the recording, and the spread (largest over smallest)
  after the first --settle seconds;
- beside it the map's keyframes and points as the keyframe insertion last
  logged them ("MAPPOINTS current" lines, read from the library's log while the
  replay runs), the points made so far by the keyframe insertion and by the
  densifier and the observations the observation finder added, and the
  recording second of the last insertion.

usage: scripts/bench-mapper-walk.py SEQUENCE OUT [--build DIR] [--config FILE]
           [--time-out S] [--every S] [--settle S]
The replay's files land in OUT (library.log, trajectory.tum, ...).
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import threading
import time


def resident_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


MAP_STATUS_RE = re.compile(r"MAPPOINTS current: (\d+) ever-added: (\d+) ever-removed: \d+ \| "
                           r"KEYFRAMES current: (\d+) ever-added: (\d+)")
INSERTED_RE = re.compile(r"MapCommandAddKeyframeBase::addMapPoints: (\d+) map points added")
DENSIFIED_RE = re.compile(r"MapPointsDensifier::addPointsToMap\(\): Created (\d+) new MapPoints")
FOUND_RE = re.compile(r"MapPointObservationFinder::executeWriteBack\(\): Added (\d+) observations")


class MapStatus:
    """The map's size as the library's log last gave it, read as the log grows."""

    def __init__(self, path):
        self.path = path
        self.file = None
        self.partial = ""
        self.points = self.points_made = self.keyframes = self.keyframes_made = 0
        self.last_insertion = None  # recording seconds
        self.inserted = self.densified = self.found = 0

    def poll(self, seconds):
        if self.file is None:
            try:
                self.file = open(self.path, errors="replace")
            except OSError:
                return
        text = self.partial + self.file.read()
        lines = text.split("\n")
        self.partial = lines.pop()
        for line in lines:
            m = MAP_STATUS_RE.search(line)
            if m:
                self.points, self.points_made, self.keyframes, self.keyframes_made = map(int, m.groups())
                self.last_insertion = seconds
                continue
            for pattern, field in ((INSERTED_RE, "inserted"), (DENSIFIED_RE, "densified"), (FOUND_RE, "found")):
                m = pattern.search(line)
                if m:
                    setattr(self, field, getattr(self, field) + int(m.group(1)))
                    break

    def counts(self):
        return (self.keyframes, self.points, self.inserted, self.densified, self.found)

    def close(self):
        if self.file is not None:
            self.file.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sequence")
    parser.add_argument("out")
    parser.add_argument("--build", default="build-rel")
    parser.add_argument("--config", default="tools/replay/config/tracker-stereo-mapping.xml")
    parser.add_argument("--time-out", type=float, default=0.2,
                        help="the local bundle adjustment's timeOut, seconds (its default)")
    parser.add_argument("--every", type=float, default=30.0)
    parser.add_argument("--settle", type=float, default=60.0)
    args = parser.parse_args()

    os.makedirs(args.out, exist_ok=True)
    # The mapper's tasks log their times at INFO (level 4).
    with open(args.config) as f:
        text = f.read()
    if '<Logging level="2"/>' not in text:
        sys.exit("bench-mapper-walk: the configuration has no <Logging level=\"2\"/> to raise")
    config = os.path.join(args.out, "mapping-info.xml")
    with open(config, "w") as f:
        f.write(text.replace('<Logging level="2"/>', '<Logging level="4"/>'))

    replay = os.path.join(args.build, "bin", "replay")
    proc = subprocess.Popen([replay, args.sequence, os.path.join(args.out, "replay"), "--config", config],
                            stderr=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    progress = [0.0]
    # Wall time of the last progress line: the frames fed after it are the
    # walk's end, and what comes later is the teardown.
    last_progress_wall = [0.0]
    summary = []
    progress_re = re.compile(r"replay: frame \d+ of \d+, ([0-9.]+) s of")

    def read_stderr():
        for line in proc.stderr:
            m = progress_re.search(line)
            if m:
                progress[0] = float(m.group(1))
                last_progress_wall[0] = time.monotonic()

    reader = threading.Thread(target=read_stderr)
    reader.start()
    # (recording seconds, resident kB, wall time, (keyframes, points, points made by the
    # insertion, by the densifier, observations added by the finder))
    samples = []
    status = MapStatus(os.path.join(args.out, "replay", "library.log"))
    while proc.poll() is None:
        kb = resident_kb(proc.pid)
        status.poll(progress[0])
        if kb is not None:
            samples.append((progress[0], kb, time.monotonic(), status.counts()))
        time.sleep(0.5)
    reader.join()
    status.close()
    summary = proc.stdout.read().splitlines()
    if proc.returncode != 0:
        sys.exit(f"bench-mapper-walk: replay ended with {proc.returncode}")

    done_re = re.compile(r"AR INFO: (\w+) \[[0-9.]+\] DONE time overall: ([0-9.]+)ms")
    times = {}
    with open(os.path.join(args.out, "replay", "library.log"), errors="replace") as f:
        for line in f:
            m = done_re.search(line)
            if m:
                times.setdefault(m.group(1), []).append(float(m.group(2)))
    print("\n".join(summary))
    print(f"{'task':34s} {'runs':>5s} {'median ms':>10s} {'worst ms':>9s}")
    for task in sorted(times):
        t = times[task]
        print(f"{task:34s} {len(t):5d} {statistics.median(t):10.2f} {max(t):9.2f}")
    ba = times.get("BundleAdjusterSyncTask", [])
    bound = 1000.0 * args.time_out * 1.1
    print(f"local bundle adjustment runs over {bound:.0f} ms: {sum(1 for t in ba if t > bound)} of {len(ba)}")

    # After the last progress line the replay ends and its teardown frees the
    # map: only samples taken before that line are the walk's.
    walking = [s for s in samples if s[2] <= last_progress_wall[0]]
    print(f"{'recording s':>11s} {'resident MB':>12s} {'keyframes':>10s} {'points':>7s} "
          f"{'inserted':>9s} {'densified':>10s} {'found obs':>10s}")

    def row(seconds, kb, counts, tail=""):
        print(f"{seconds:11.1f} {kb / 1024.0:12.1f} {counts[0]:10d} {counts[1]:7d} {counts[2]:9d} "
              f"{counts[3]:10d} {counts[4]:10d}{tail}")

    mark = 0.0
    for seconds, kb, _, counts in walking:
        if seconds >= mark:
            row(seconds, kb, counts)
            mark += args.every
    if walking:
        seconds, kb, _, counts = walking[-1]
        row(seconds, kb, counts, "  (end)")
    if status.last_insertion is not None:
        print(f"last keyframe insertion logged at {status.last_insertion:.1f} s of the recording: "
              f"{status.keyframes} keyframes ({status.keyframes_made} made), {status.points} points "
              f"({status.points_made} made)")
    settled = [s[1] for s in walking if s[0] >= args.settle]
    if settled:
        print(f"after {args.settle:.0f} s of the recording: {min(settled) / 1024.0:.1f} to "
              f"{max(settled) / 1024.0:.1f} MB, largest / smallest {max(settled) / min(settled):.3f}")


if __name__ == "__main__":
    main()
