#!/usr/bin/env python3
"""Runs the program on generated folders of logs with LF line ends only and
on the same logs with every LF made CR LF, and compares what the two runs
leave: the exit status, the console, standard error and OBITS.CSV.

A folder on which they differ is kept under --keep (default: a folder in
the system's temporary directory), its twin beside it, and the script exits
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
from program_run import (comparison_arguments, run_program,  # noqa: E402
                         write_folder)


def keep_case(keep, number, logs, twins):
    folder = os.path.join(keep, "case-%04d" % number)
    write_folder(os.path.join(folder, "lf"), logs)
    write_folder(os.path.join(folder, "crlf"), twins)
    return folder


def main():
    args = comparison_arguments(__doc__, 200, "dalven-line-end-differences")
    binary = os.path.abspath(args.binary)

    started = time.monotonic()
    compared = 0
    differences = []
    for number in range(args.cases):
        if time.monotonic() - started > args.budget:
            break
        rng = random.Random("%d/%d" % (args.seed, number))
        logs = {name: data.replace(b"\r", b"")
                for name, data in generator.folder(rng, args.log_bytes).items()}
        twins = {name: data.replace(b"\n", b"\r\n")
                 for name, data in logs.items()}
        got = run_program(binary, logs)
        wanted = run_program(binary, twins)
        compared += 1
        if got != wanted:
            folder = keep_case(args.keep, number, logs, twins)
            what = [part for part, a, b in zip(
                ("exit status", "console", "standard error", "OBITS.CSV"),
                got, wanted) if a != b]
            differences.append("case %d (kept in %s): %s differ" % (
                number, folder, ", ".join(what)))

    for line in differences:
        print(line)
    print("%d folders compared, %d differ, %.1f s" % (
        compared, len(differences), time.monotonic() - started))
    if compared == 0:
        return 1
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
