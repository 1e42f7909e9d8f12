#!/usr/bin/env python3
"""Tests of scripts/ate.py: rigid motions of the truth give no error, a known
non-rigid offset gives its RMSE, a position drift leaves the orientations
unharmed, and the script's output and failures."""

import csv
import io
import math
import os
import subprocess
import sys
import tempfile
import unittest
from contextlib import redirect_stderr, redirect_stdout

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import ate  # noqa: E402

START_NS = 1700000000000000000
STEP_NS = 5000000


def rotation(axis, angle):
    axis = np.asarray(axis, dtype=float) / np.linalg.norm(axis)
    K = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    return np.eye(3) + math.sin(angle) * K + (1 - math.cos(angle)) * K @ K


def quaternion(R):
    """(w, x, y, z) of a rotation, by the library-independent Shepperd method."""
    w = math.sqrt(max(0.0, 1 + R[0, 0] + R[1, 1] + R[2, 2])) / 2
    x = math.copysign(math.sqrt(max(0.0, 1 + R[0, 0] - R[1, 1] - R[2, 2])) / 2, R[2, 1] - R[1, 2])
    y = math.copysign(math.sqrt(max(0.0, 1 - R[0, 0] + R[1, 1] - R[2, 2])) / 2, R[0, 2] - R[2, 0])
    z = math.copysign(math.sqrt(max(0.0, 1 - R[0, 0] - R[1, 1] + R[2, 2])) / 2, R[1, 0] - R[0, 1])
    return w, x, y, z


def write_euroc(path, positions, rotations):
    with open(path, "w") as f:
        f.write("#timestamp, p_RS_R_x [m], p_RS_R_y [m], p_RS_R_z [m], q_RS_w [], q_RS_x [], q_RS_y [], q_RS_z []\n")
        for i, (p, R) in enumerate(zip(positions, rotations)):
            w, x, y, z = quaternion(R)
            f.write(f"{START_NS + i * STEP_NS},{p[0]:.12f},{p[1]:.12f},{p[2]:.12f},{w:.12f},{x:.12f},{y:.12f},{z:.12f}\n")


def write_tum(path, indices, positions, rotations, shift_ns=0):
    with open(path, "w") as f:
        f.write("# timestamp x y z qx qy qz qw\n")
        for i, p, R in zip(indices, positions, rotations):
            t = START_NS + i * STEP_NS + shift_ns
            w, x, y, z = quaternion(R)
            f.write(f"{t // 1000000000}.{t % 1000000000:09d} {p[0]:.12f} {p[1]:.12f} {p[2]:.12f} "
                    f"{x:.12f} {y:.12f} {z:.12f} {w:.12f}\n")


def run(truth, trajectory, *extra):
    out, err = io.StringIO(), io.StringIO()
    with redirect_stdout(out), redirect_stderr(err):
        code = ate.main([truth, trajectory, *extra])
    return code, out.getvalue(), err.getvalue()


def value(output, label):
    for line in output.splitlines():
        if line.startswith(label + ":"):
            return float(line.split(":")[1].split()[0])
    raise AssertionError(f"no {label!r} in {output!r}")


class AteTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.truth = os.path.join(self.dir.name, "truth.csv")
        self.estimate = os.path.join(self.dir.name, "estimate.tum")
        # A curve in 3-D with a turning orientation, 1000 poses at 200 Hz.
        n = 1000
        s = np.arange(n) * 0.005
        self.p = np.stack([0.3 * np.sin(1.3 * s), 0.2 * np.cos(0.7 * s) + 0.1 * s, 0.15 * np.sin(2.1 * s + 0.4)], axis=1)
        self.R = [rotation([0.3, -0.5, 0.8], 0.4 * math.sin(0.9 * t)) @ rotation([1, 0.2, 0], 0.3 * t) for t in s]
        write_euroc(self.truth, self.p, self.R)

    def tearDown(self):
        self.dir.cleanup()

    def test_truth_moved_rigidly_gives_zero(self):
        # Every fourth pose, moved by one rigid transform and 1 ms late.
        A = rotation([0.2, 0.9, -0.4], 1.1)
        b = np.array([2.0, -1.0, 0.5])
        idx = list(range(0, 1000, 4))
        write_tum(self.estimate, idx, [A @ self.p[i] + b for i in idx], [A @ self.R[i] for i in idx], shift_ns=1000000)
        code, out, err = run(self.truth, self.estimate)
        self.assertEqual(0, code, err)
        self.assertEqual(250, value(out, "poses"))
        self.assertLess(value(out, "ATE RMSE"), 1e-6)
        self.assertLess(value(out, "ATE max"), 1e-6)
        self.assertLess(value(out, "rotation RMSE"), 1e-4)

    def test_known_offset_gives_its_rmse(self):
        # Poses on a flat circle, raised and lowered by d in turn: no rigid motion
        # takes the offset away, and the best is none. Orientations turned by 2 degrees.
        n = 400
        angles = 2 * math.pi * np.arange(n) / n
        circle = np.stack([np.cos(angles), np.sin(angles), np.zeros(n)], axis=1)
        flat = [rotation([0, 0, 1], a) for a in angles]
        write_euroc(self.truth, circle, flat)
        d = 0.03
        raised = circle + np.outer(np.where(np.arange(n) % 2 == 0, d, -d), [0, 0, 1])
        tilt = rotation([1, 1, 0], math.radians(2.0))
        write_tum(self.estimate, range(n), raised, [R @ tilt for R in flat])
        code, out, err = run(self.truth, self.estimate)
        self.assertEqual(0, code, err)
        self.assertEqual(n, value(out, "poses"))
        self.assertAlmostEqual(d, value(out, "ATE RMSE"), places=6)
        self.assertAlmostEqual(d, value(out, "ATE mean"), places=6)
        self.assertAlmostEqual(d, value(out, "ATE max"), places=6)
        self.assertAlmostEqual(2.0, value(out, "rotation RMSE"), places=3)

    def test_orientations_are_aligned_on_orientations(self):
        # The truth moved rigidly, its positions of the second half drifted by 2 cm:
        # the drift is a position error only, whatever rotation the positions fit.
        A = rotation([0.2, 0.9, -0.4], 1.1)
        b = np.array([2.0, -1.0, 0.5])
        drift = np.where(np.arange(1000)[:, None] >= 500, [0.0, 0.02, 0.0], 0.0)
        write_tum(self.estimate, range(1000), (self.p + drift) @ A.T + b, [A @ R for R in self.R])
        code, out, err = run(self.truth, self.estimate)
        self.assertEqual(0, code, err)
        self.assertGreater(value(out, "ATE RMSE"), 0.001)
        self.assertLess(value(out, "rotation RMSE"), 1e-4)

    def test_only_poses_near_a_truth_time_count(self):
        write_tum(self.estimate, [10, 20, 30, 40], [self.p[i] for i in (10, 20, 30, 40)],
                  [self.R[i] for i in (10, 20, 30, 40)], shift_ns=3000000)
        code, out, _ = run(self.truth, self.estimate, "--max-dt", "0.002")
        self.assertEqual(0, code)
        # 3 ms after a truth pose is 2 ms before the next: all match within 2 ms.
        self.assertEqual(4, value(out, "poses"))
        code, _, err = run(self.truth, self.estimate, "--max-dt", "0.001")
        self.assertEqual(1, code)
        self.assertEqual("ate.py: only 0 poses match the ground truth in time (within 0.001 s); need 3\n", err)
        # Stamps from 0, as a tracker on its own clock writes them: both ranges, and the question.
        write_tum(self.estimate, [10, 20, 30, 40], [self.p[i] for i in (10, 20, 30, 40)],
                  [self.R[i] for i in (10, 20, 30, 40)], shift_ns=-START_NS)
        code, _, err = run(self.truth, self.estimate)
        self.assertEqual(1, code)
        self.assertEqual("ate.py: only 0 poses match the ground truth in time (within 0.005 s); need 3 (the "
                         "trajectory's stamps lie from 0.050 to 0.200 s, the truth's from 1700000000.000 to "
                         "1700000004.995 s: are both on one clock?)\n", err)

    def test_a_match_window_that_is_no_number_of_seconds_is_refused(self):
        write_tum(self.estimate, [10, 20, 30], [self.p[i] for i in (10, 20, 30)], [self.R[i] for i in (10, 20, 30)])
        for bad in ("-1", "nan", "inf"):
            err = io.StringIO()
            with redirect_stderr(err), self.assertRaises(SystemExit) as exit:
                ate.main([self.truth, self.estimate, "--max-dt", bad])
            self.assertEqual(2, exit.exception.code, bad)
            self.assertTrue(err.getvalue().endswith("ate.py: error: --max-dt must be a number of seconds, 0 or more\n"),
                            err.getvalue())

    def test_the_sequence_folder_names_its_ground_truth(self):
        folder = os.path.join(self.dir.name, "seq", "mav0", "state_groundtruth_estimate0")
        os.makedirs(folder)
        os.replace(self.truth, os.path.join(folder, "data.csv"))
        write_tum(self.estimate, range(0, 1000, 10), self.p[::10], self.R[::10])
        for given in ("seq", os.path.join("seq", "mav0"), os.path.join("seq", "mav0") + os.sep):
            code, out, err = run(os.path.join(self.dir.name, given), self.estimate)
            self.assertEqual(0, code, err)
            self.assertEqual(100, value(out, "poses"))

    def test_a_folder_with_motion_capture_poses_alone_names_them(self):
        # A folder without the state estimate but with a motion-capture file: the message names it, and that
        # file, given, is measured against.
        mav0 = os.path.join(self.dir.name, "seq", "mav0")
        os.makedirs(os.path.join(mav0, "mocap0"))
        mocap = os.path.join(mav0, "mocap0", "data.csv")
        os.replace(self.truth, mocap)
        write_tum(self.estimate, range(0, 1000, 10), self.p[::10], self.R[::10])
        code, out, err = run(os.path.join(self.dir.name, "seq"), self.estimate)
        self.assertEqual(1, code)
        self.assertEqual(f"ate.py: {os.path.join(mav0, 'state_groundtruth_estimate0', 'data.csv')}: no such file or "
                         f"directory (the recording holds {mocap}: give that file to measure against its poses)\n",
                         err)
        code, out, err = run(mocap, self.estimate)
        self.assertEqual(0, code, err)
        self.assertEqual(100, value(out, "poses"))
        self.assertAlmostEqual(0.0, value(out, "ATE RMSE"), delta=1e-6)

    def test_files_saved_with_a_byte_order_mark_read_as_without(self):
        # Every second pose 2 cm off along x: the same figures whether or not
        # the files start with the UTF-8 byte-order mark of Windows editors.
        idx = list(range(0, 1000, 2))
        write_tum(self.estimate, idx, [self.p[i] + (0.02 if k % 2 else 0.0) * np.array([1.0, 0, 0])
                                       for k, i in enumerate(idx)], [self.R[i] for i in idx])
        _, plain, _ = run(self.truth, self.estimate)
        for path in (self.truth, self.estimate):
            with open(path, "rb") as f:
                data = f.read()
            with open(path, "wb") as f:
                f.write(b"\xef\xbb\xbf" + data)
        code, out, err = run(self.truth, self.estimate)
        self.assertEqual(0, code, err)
        self.assertEqual(500, value(out, "poses"))
        self.assertAlmostEqual(0.01, value(out, "ATE RMSE"), delta=1e-3)
        self.assertEqual(plain, out)

    def test_a_ground_truth_with_quoted_fields_reads_as_without(self):
        # Every second pose 2 cm off along x, against the truth as Python's
        # csv module writes it with every field quoted.
        idx = list(range(0, 1000, 2))
        write_tum(self.estimate, idx, [self.p[i] + (0.02 if k % 2 else 0.0) * np.array([1.0, 0, 0])
                                       for k, i in enumerate(idx)], [self.R[i] for i in idx])
        _, plain, _ = run(self.truth, self.estimate)
        with open(self.truth) as f:
            rows = [line.split(",") for line in f.read().splitlines()]
        with open(self.truth, "w", newline="") as f:
            csv.writer(f, quoting=csv.QUOTE_ALL).writerows(rows)
        with open(self.truth) as f:
            self.assertTrue(f.readlines()[1].startswith(f'"{START_NS}","'))
        code, out, err = run(self.truth, self.estimate)
        self.assertEqual(0, code, err)
        self.assertAlmostEqual(0.01, value(out, "ATE RMSE"), delta=1e-3)
        self.assertEqual(plain, out)

    def test_malformed_files_name_file_and_line(self):
        with open(self.estimate, "w") as f:
            f.write("# timestamp x y z qx qy qz qw\n1700000000.0 0 0 0 0 0 0 1\n1700000000.005 0 0 x 0 0 0 1\n")
        code, _, err = run(self.truth, self.estimate)
        self.assertEqual(1, code)
        self.assertTrue(err.startswith(f"ate.py: {self.estimate}:3: not a number"), err)
        cases = [
            # A trajectory written with commas reads as EuRoC's CSV, whose stamps are in ns: say how TUM's differ.
            ("1700000000.0,0,0,0,0,0,0,1\n",
             "1: time stamp '1700000000.0' is not a whole number of ns (a line with commas is read as EuRoC's CSV; "
             "a TUM file's fields, in seconds, are separated by spaces)"),
            # A TUM trajectory stamped in nanoseconds, and a EuRoC stamp past 64 bits.
            ("1700000000100000000 0 0 0 0 0 0 1\n",
             "1: time stamp '1700000000100000000' is beyond 9.2e9 s (TUM's stamps are seconds; is it in "
             "nanoseconds?)"),
            ("9223372036854775808,0,0,0,1,0,0,0\n", "1: time stamp '9223372036854775808' is beyond 64-bit nanoseconds"),
        ]
        for text, message in cases:
            with open(self.estimate, "w") as f:
                f.write(text)
            code, _, err = run(self.truth, self.estimate)
            self.assertEqual(1, code)
            self.assertEqual(f"ate.py: {self.estimate}:{message}\n", err)
        code, _, err = run(os.path.join(self.dir.name, "absent.csv"), self.estimate)
        self.assertEqual(1, code)
        self.assertEqual(f"ate.py: {os.path.join(self.dir.name, 'absent.csv')}: no such file or directory\n", err)

    def test_plot_writes_a_png(self):
        write_tum(self.estimate, range(0, 1000, 10), self.p[::10] + 0.001, self.R[::10])
        picture = os.path.join(self.dir.name, "errors.png")
        code, out, err = run(self.truth, self.estimate, "--plot", picture)
        self.assertEqual(0, code, err)
        self.assertEqual(f"plot: {picture}", out.splitlines()[-1])
        with open(picture, "rb") as f:
            data = f.read()
        self.assertGreater(len(data), 1000)
        self.assertEqual(b"\x89PNG\r\n\x1a\n", data[:8])
        # The image header: 700 x 1000 pixels (7 x 10 inches at 100 dpi).
        self.assertEqual(b"IHDR", data[12:16])
        self.assertEqual((700, 1000), (int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")))

    def test_plot_into_a_missing_folder_fails_with_its_name(self):
        write_tum(self.estimate, range(0, 1000, 10), self.p[::10], self.R[::10])
        picture = os.path.join(self.dir.name, "absent", "errors.png")
        code, out, err = run(self.truth, self.estimate, "--plot", picture)
        self.assertEqual(1, code)
        self.assertEqual("", out)
        self.assertEqual(f"ate.py: {picture}: no such file or directory\n", err)

    def test_plot_onto_an_input_is_refused_and_the_input_kept(self):
        write_tum(self.estimate, range(0, 1000, 10), self.p[::10], self.R[::10])
        for picture in (self.estimate, os.path.join(self.dir.name, ".", "truth.csv")):
            with open(self.estimate, "rb") as f:
                estimate = f.read()
            with open(self.truth, "rb") as f:
                truth = f.read()
            with self.assertRaises(SystemExit) as stop:
                run(self.truth, self.estimate, "--plot", picture)
            self.assertEqual(2, stop.exception.code)
            with open(self.estimate, "rb") as f:
                self.assertEqual(estimate, f.read())
            with open(self.truth, "rb") as f:
                self.assertEqual(truth, f.read())

    def test_runs_as_a_program(self):
        write_tum(self.estimate, range(0, 1000, 10), self.p[::10], self.R[::10])
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ate.py")
        result = subprocess.run([sys.executable, script, self.truth, self.estimate], capture_output=True, text=True)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(["poses: 100", "ATE RMSE: 0.000000 m", "ATE mean: 0.000000 m", "ATE max: 0.000000 m",
                          "rotation RMSE: 0.0000 deg"], result.stdout.splitlines())

    def test_a_python3_without_numpy_runs_it_under_the_system_one(self):
        # -S leaves out the site packages, where Debian keeps numpy.
        write_tum(self.estimate, range(0, 1000, 10), self.p[::10], self.R[::10])
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ate.py")
        env = {k: v for k, v in os.environ.items() if k != ate.RERUN_MARK}
        result = subprocess.run([sys.executable, "-S", script, self.truth, self.estimate],
                                capture_output=True, text=True, env=env)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual("poses: 100", result.stdout.splitlines()[0])

    def test_without_numpy_anywhere_it_says_what_to_install(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ate.py")
        env = dict(os.environ, **{ate.RERUN_MARK: "1"})
        result = subprocess.run([sys.executable, "-S", script, self.truth, self.estimate],
                                capture_output=True, text=True, env=env)
        self.assertEqual(1, result.returncode)
        self.assertEqual("", result.stdout)
        self.assertEqual("ate.py: needs numpy: install Debian's python3-numpy (bash scripts/install-deps.sh), "
                         "or run it with a python3 that has it\n", result.stderr)


if __name__ == "__main__":
    unittest.main()
