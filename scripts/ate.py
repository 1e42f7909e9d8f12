#!/usr/bin/env python3
"""Absolute trajectory error of a TUM trajectory against a ground truth.

usage: ate.py GROUNDTRUTH TRAJECTORY [--max-dt SECONDS] [--plot FILE.png]

GROUNDTRUTH is a sequence folder (with
mav0/state_groundtruth_estimate0/data.csv; where it holds a motion-capture
system's mav0/mocap0 or vicon0 poses alone, the message names that file, to be
given instead) or its mav0 folder, such a EuRoC ground-truth file ("timestamp
[ns], p x y z, q w x y z, ...") or a TUM file; TRAJECTORY is a TUM file
("timestamp x y z qx qy qz qw", seconds). Each trajectory pose is associated
with the ground-truth pose nearest in time (within --max-dt, default 0.005 s);
the trajectory is aligned to the truth by the least-squares rigid transform of
the positions (no scale), and the position errors give the ATE (RMSE, mean, max
in metres). The orientations are aligned by the least-squares rotation of the
orientations themselves, and their errors give the rotation RMSE in degrees: on
a short, nearly flat path the rotation fitted to the positions is poorly
determined (millimetres of drift turn it by degrees) and would count as an
orientation error of every pose.

With --plot the script also draws FILE.png (matplotlib, Debian's
python3-matplotlib): the aligned estimate and the truth seen from above (x and y
of the truth's frame), and the position and rotation errors over time; a
FILE.png that is one of the inputs is refused.
"""

import argparse
import csv
import math
import os
import sys
from decimal import Decimal, InvalidOperation

# The interpreter that scripts/install-deps.sh gives numpy and matplotlib; a
# python3 found first on PATH (a version manager's, say) may lack them.
SYSTEM_PYTHON = "/usr/bin/python3"
# Set on the re-run, so that a system interpreter without numpy stops with a
# message instead of starting itself again.
RERUN_MARK = "ATE_PY_RERUN"


def rerun_with_system_python(missing):
    if not os.environ.get(RERUN_MARK) and os.access(SYSTEM_PYTHON, os.X_OK):
        os.environ[RERUN_MARK] = "1"
        script = os.path.abspath(__file__)
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, script] + sys.argv[1:])
    sys.stderr.write(f"ate.py: needs {missing}: install Debian's python3-{missing} "
                     "(bash scripts/install-deps.sh), or run it with a python3 that has it\n")
    sys.exit(1)


try:
    import numpy as np
except ModuleNotFoundError:
    if __name__ != "__main__":
        raise
    rerun_with_system_python("numpy")


class InputError(Exception):
    pass


# The range of the time stamps, nanoseconds in 64 bits as the replay writes them.
INT64_MIN, INT64_MAX = -(1 << 63), (1 << 63) - 1


def nanoseconds(text, path, line):
    """A time stamp in seconds (TUM) as integer nanoseconds, without float rounding."""
    try:
        value = Decimal(text)
    except InvalidOperation:
        raise InputError(f"{path}:{line}: time stamp {text!r} is not a number")
    if not value.is_finite():
        raise InputError(f"{path}:{line}: time stamp {text!r} is not a number")
    ns = int((value * 1000000000).to_integral_value())
    if not INT64_MIN <= ns <= INT64_MAX:
        # Past the year 2262: a stamp in nanoseconds written where TUM has seconds.
        raise InputError(f"{path}:{line}: time stamp {text!r} is beyond 9.2e9 s (TUM's stamps are seconds; is it "
                         "in nanoseconds?)")
    return ns


def numbers(fields, path, line):
    try:
        values = [float(f) for f in fields]
    except ValueError:
        raise InputError(f"{path}:{line}: not a number among {fields!r}")
    if not all(math.isfinite(v) for v in values):
        raise InputError(f"{path}:{line}: not a finite number among {fields!r}")
    return values


def quaternion_to_matrix(x, y, z, w, path, line):
    n = math.sqrt(x * x + y * y + z * z + w * w)
    if n < 1e-9:
        raise InputError(f"{path}:{line}: quaternion of length 0")
    x, y, z, w = x / n, y / n, z / n, w / n
    return np.array([
        [1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
        [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
        [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)],
    ])


def read_poses(path):
    """(times in ns, positions N x 3, rotations N x 3 x 3) of a TUM or EuRoC file."""
    try:
        with open(path, encoding="utf-8-sig") as f:
            text = f.read().splitlines()
    except OSError as e:
        raise InputError(f"{path}: {e.strerror.lower() if e.strerror else 'cannot read'}")
    times, positions, rotations = [], [], []
    euroc = None
    for number, raw in enumerate(text, 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        if euroc is None:
            euroc = "," in line
        if euroc:
            # A field in double quotes, as Python's csv module and spreadsheets may write it.
            fields = [f.strip() for f in next(csv.reader([line], skipinitialspace=True))]
            if fields and fields[0].startswith("#"):
                continue
            if len(fields) < 8:
                raise InputError(f"{path}:{number}: {len(fields)} columns, expected at least 8")
            if not fields[0].isdigit():
                raise InputError(f"{path}:{number}: time stamp {fields[0]!r} is not a whole number of ns (a line "
                                 "with commas is read as EuRoC's CSV; a TUM file's fields, in seconds, are "
                                 "separated by spaces)")
            t = int(fields[0])
            if t > INT64_MAX:
                raise InputError(f"{path}:{number}: time stamp {fields[0]!r} is beyond 64-bit nanoseconds")
            px, py, pz, qw, qx, qy, qz = numbers(fields[1:8], path, number)
        else:
            fields = line.split()
            if len(fields) != 8:
                raise InputError(f"{path}:{number}: {len(fields)} columns, expected 8")
            t = nanoseconds(fields[0], path, number)
            px, py, pz, qx, qy, qz, qw = numbers(fields[1:8], path, number)
        if times and t <= times[-1]:
            raise InputError(f"{path}:{number}: time stamp does not increase")
        times.append(t)
        positions.append([px, py, pz])
        rotations.append(quaternion_to_matrix(qx, qy, qz, qw, path, number))
    if not times:
        raise InputError(f"{path}: no poses")
    return np.array(times, dtype=np.int64), np.array(positions), np.array(rotations)


def associate(truth_times, times, max_dt_ns):
    """Index pairs (truth, estimate) of the nearest truth time within max_dt_ns."""
    pairs = []
    for i, t in enumerate(times):
        k = int(np.searchsorted(truth_times, t))
        best = None
        for j in (k - 1, k):
            if 0 <= j < len(truth_times):
                d = abs(int(truth_times[j]) - int(t))
                if d <= max_dt_ns and (best is None or d < best[0]):
                    best = (d, j)
        if best is not None:
            pairs.append((best[1], i))
    return pairs


def align(source, target):
    """R, t minimising sum |R source_i + t - target_i|^2 (rigid, no scale)."""
    mu_s = source.mean(axis=0)
    mu_t = target.mean(axis=0)
    H = (source - mu_s).T @ (target - mu_t)
    U, _, Vt = np.linalg.svd(H)
    D = np.diag([1.0, 1.0, np.sign(np.linalg.det(Vt.T @ U.T)) or 1.0])
    R = Vt.T @ D @ U.T
    return R, mu_t - R @ mu_s


def align_orientations(source, target):
    """R minimising sum |target_i - R source_i|^2 over rotation matrices (Frobenius)."""
    H = sum(s @ t.T for s, t in zip(source, target))
    U, _, Vt = np.linalg.svd(H)
    D = np.diag([1.0, 1.0, np.sign(np.linalg.det(Vt.T @ U.T)) or 1.0])
    return Vt.T @ D @ U.T


def trajectory_error(truth, estimate, max_dt):
    truth_times, truth_p, truth_R = truth
    times, p, R = estimate
    pairs = associate(truth_times, times, int(round(max_dt * 1e9)))
    if len(pairs) < 3:
        message = f"only {len(pairs)} poses match the ground truth in time (within {max_dt} s); need 3"
        if times[-1] < truth_times[0] or times[0] > truth_times[-1]:
            # Wholly apart: another clock (stamps from 0, or the camera's), or another recording's truth.
            message += (f" (the trajectory's stamps lie from {times[0] / 1e9:.3f} to {times[-1] / 1e9:.3f} s, the "
                        f"truth's from {truth_times[0] / 1e9:.3f} to {truth_times[-1] / 1e9:.3f} s: are both on one "
                        "clock?)")
        raise InputError(message)
    gi = np.array([a for a, _ in pairs])
    ei = np.array([b for _, b in pairs])
    Ra, ta = align(p[ei], truth_p[gi])
    errors = np.linalg.norm(p[ei] @ Ra.T + ta - truth_p[gi], axis=1)
    Ro = align_orientations(R[ei], truth_R[gi])
    angles = []
    for g, e in zip(gi, ei):
        relative = truth_R[g].T @ Ro @ R[e]
        c = max(-1.0, min(1.0, (np.trace(relative) - 1.0) / 2.0))
        angles.append(math.degrees(math.acos(c)))
    angles = np.array(angles)
    return {
        "poses": len(pairs),
        "rmse": float(np.sqrt(np.mean(errors ** 2))),
        "mean": float(np.mean(errors)),
        "max": float(np.max(errors)),
        "rotation_rmse_deg": float(np.sqrt(np.mean(angles ** 2))),
        # For the plot: seconds from the first matched pose, the truth, the
        # aligned estimate, and the errors of each matched pose.
        "seconds": (times[ei] - times[ei][0]) * 1e-9,
        "truth_positions": truth_p[gi],
        "aligned_positions": p[ei] @ Ra.T + ta,
        "position_errors": errors,
        "rotation_errors_deg": angles,
    }


def plot(result, path, title):
    """The aligned estimate and the truth from above, and the errors over time, as a PNG."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        raise InputError("--plot needs matplotlib (Debian: python3-matplotlib)")
    figure, (top, position, rotation) = plt.subplots(
        3, 1, figsize=(7, 10), gridspec_kw={"height_ratios": [2, 1, 1]})
    truth, estimate = result["truth_positions"], result["aligned_positions"]
    top.plot(truth[:, 0], truth[:, 1], color="black", linewidth=1.5, label="truth")
    top.plot(estimate[:, 0], estimate[:, 1], color="tab:red", linewidth=1.0, label="estimate (aligned)")
    top.set_aspect("equal", adjustable="datalim")
    top.set_xlabel("x [m]")
    top.set_ylabel("y [m]")
    top.set_title(f"{title}: seen from above")
    top.legend()
    seconds = result["seconds"]
    position.plot(seconds, result["position_errors"] * 1000.0, color="tab:blue")
    position.set_ylabel("position error [mm]")
    position.set_title(f"ATE RMSE {result['rmse'] * 1000.0:.2f} mm")
    rotation.plot(seconds, result["rotation_errors_deg"], color="tab:green")
    rotation.set_ylabel("rotation error [deg]")
    rotation.set_xlabel("time [s]")
    rotation.set_title(f"rotation RMSE {result['rotation_rmse_deg']:.3f} deg")
    for axes in (position, rotation):
        axes.grid(True, alpha=0.3)
        axes.set_ylim(bottom=0.0)
    figure.tight_layout()
    try:
        figure.savefig(path, format="png", dpi=100)
    except OSError as e:
        raise InputError(f"{path}: {e.strerror.lower() if e.strerror else 'cannot write'}")
    finally:
        plt.close(figure)


def ground_truth_file(path):
    if os.path.isdir(path):
        # The sequence folder, or its mav0 folder as a user may give it.
        mav0 = path if os.path.basename(os.path.normpath(path)) == "mav0" and not os.path.isdir(
            os.path.join(path, "mav0")) else os.path.join(path, "mav0")
        truth = os.path.join(mav0, "state_groundtruth_estimate0", "data.csv")
        # A recording with a motion-capture system's poses alone (EuRoC's
        # layout as other datasets fill it): name them, as they may be of the
        # markers' body rather than the IMU's.
        others = [os.path.join(mav0, d, "data.csv") for d in ("mocap0", "vicon0")]
        others = [f for f in others if os.path.isfile(f)]
        if not os.path.exists(truth) and others:
            raise InputError(f"{truth}: no such file or directory (the recording holds {' and '.join(others)}: "
                             "give that file to measure against its poses)")
        return truth
    return path


def main(argv):
    parser = argparse.ArgumentParser(description="Absolute trajectory error of a TUM trajectory.")
    parser.add_argument("groundtruth", help="sequence folder, EuRoC ground-truth CSV or TUM file")
    parser.add_argument("trajectory", help="TUM file (timestamp x y z qx qy qz qw)")
    parser.add_argument("--max-dt", type=float, default=0.005, help="largest time difference of a match, seconds")
    parser.add_argument("--plot", metavar="FILE.png", help="also draw the trajectories and errors into FILE.png")
    args = parser.parse_args(argv)
    if not (0.0 <= args.max_dt < math.inf):
        parser.error("--max-dt must be a number of seconds, 0 or more")
    try:
        truth_file = ground_truth_file(args.groundtruth)
    except InputError as e:
        print(f"ate.py: {e}", file=sys.stderr)
        return 1
    # The picture written over an input would lose it (a slip of the shell's completion).
    if args.plot and os.path.exists(args.plot):
        for f in (truth_file, args.trajectory):
            if os.path.exists(f) and os.path.samefile(args.plot, f):
                parser.error(f"--plot {args.plot} is an input, {f}: it would be written over")
    try:
        result = trajectory_error(read_poses(truth_file), read_poses(args.trajectory), args.max_dt)
        if args.plot:
            plot(result, args.plot, "/".join(os.path.normpath(args.trajectory).split(os.sep)[-2:]))
    except InputError as e:
        print(f"ate.py: {e}", file=sys.stderr)
        return 1
    print(f"poses: {result['poses']}")
    print(f"ATE RMSE: {result['rmse']:.6f} m")
    print(f"ATE mean: {result['mean']:.6f} m")
    print(f"ATE max: {result['max']:.6f} m")
    print(f"rotation RMSE: {result['rotation_rmse_deg']:.4f} deg")
    if args.plot:
        print(f"plot: {args.plot}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
