#!/usr/bin/env python3
"""Runs the program and the model on generated folders of logs and compares
what they leave: the exit status, whether OBITS.CSV exists, and its bytes.

A folder on which they differ is kept under --keep (default: a folder in
the system's temporary directory) for a closer look, and the script exits
with status 1. The run stops early, with what it has compared, when its
time budget is spent.
"""

import os
import random
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generator  # noqa: E402
import model  # noqa: E402
from program_run import (comparison_arguments, run_program,  # noqa: E402
                         write_folder)


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def keep_case(keep, number, logs):
    folder = os.path.join(keep, "case-%04d" % number)
    write_folder(folder, logs)
    return folder


def main():
    args = comparison_arguments(__doc__, 300, "dalven-model-differences")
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
