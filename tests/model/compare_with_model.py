#!/usr/bin/env python3
"""Runs the program and the model on generated folders of logs and compares
what they leave: the exit status, whether OBITS.CSV exists, and its bytes.

A folder on which they differ is kept under --keep (default: a folder in
the system's temporary directory) for a closer look, and the script exits
with status 1. The run stops early, with what it has compared, when its
time budget is spent.
"""

import argparse
import os
import random
import shutil
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generator  # noqa: E402
import model  # noqa: E402
from program_run import run_program  # noqa: E402


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def keep_case(keep, number, logs):
    folder = os.path.join(keep, "case-%04d" % number)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in logs.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return folder


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("--cases", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--budget", type=float, default=40.0,
                        help="seconds to spend at most")
    parser.add_argument("--log-bytes", type=int, default=0,
                        help="least size of each generated log")
    parser.add_argument("--keep", default=os.path.join(
        tempfile.gettempdir(), "dalven-model-differences"))
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)

    started = time.monotonic()
    compared = failed_runs = 0
    differences = []
    for number in range(args.cases):
        if time.monotonic() - started > args.budget:
            break
        rng = random.Random("%d/%d" % (args.seed, number))
        logs = generator.folder(rng, args.log_bytes)
        expected_status, expected_report = model.run(logs)
        status, _, errors, report = run_program(binary, logs)
        compared += 1
        failed_runs += expected_status != 0
        if (status, report) != (expected_status, expected_report):
            folder = keep_case(args.keep, number, logs)
            where = ""
            if report is not None and expected_report is not None:
                at = first_difference(report, expected_report)
                where = "; first difference at byte %d: program %r, model %r" % (
                    at, report[at:at + 40], expected_report[at:at + 40])
            differences.append(
                "case %d (kept in %s): exit status %d, model %d; OBITS.CSV %s, "
                "model %s%s; stderr %r" % (
                    number, folder, status, expected_status,
                    "missing" if report is None else "%d bytes" % len(report),
                    "missing" if expected_report is None
                    else "%d bytes" % len(expected_report),
                    where, errors.decode("latin-1")))

    for line in differences:
        print(line)
    print("%d folders compared (%d end by a failure), %d differ, %.1f s" % (
        compared, failed_runs, len(differences), time.monotonic() - started))
    if compared == 0:
        return 1
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
