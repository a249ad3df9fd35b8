#!/usr/bin/env python3
"""Runs the program and the model on generated folders of logs and compares
what they leave: the exit status, whether OBITS.CSV exists, and its bytes.

With --saved-forms, each folder's logs are saved as editors save them,
with the UTF-8 byte-order mark or in UTF-16 with its mark (little-endian or
big-endian, now and then with an unpaired surrogate or a lone last byte),
one form per folder in turn.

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


def saved(rng, form, data):
    """`data` as an editor saves it in `form`; UTF-16 takes each byte for
    the character of that number."""
    if form == "utf-8":
        return b"\xef\xbb\xbf" + data
    codec = "utf-16-" + form[-2:]
    units = data.decode("latin-1").encode(codec)
    pick = rng.randrange(4)
    if pick == 0:  # an unpaired surrogate
        at = 2 * rng.randrange(len(units) // 2 + 1)
        units = units[:at] + "\udc00".encode(codec, "surrogatepass") + units[at:]
    elif pick == 1:  # a lone last byte
        units += b"\x41"
    return (b"\xff\xfe" if form == "utf-16-le" else b"\xfe\xff") + units


SAVED_FORMS = ("utf-8", "utf-16-le", "utf-16-be")


def keep_case(keep, number, logs):
    folder = os.path.join(keep, "case-%04d" % number)
    write_folder(folder, logs)
    return folder


def main():
    args = comparison_arguments(__doc__, 300, "dalven-model-differences",
                                saved_forms=True)
    binary = os.path.abspath(args.binary)

    started = time.monotonic()
    compared = failed_runs = 0
    differences = []
    for number in range(args.cases):
        if time.monotonic() - started > args.budget:
            break
        rng = random.Random("%d/%d" % (args.seed, number))
        logs = generator.folder(rng, args.log_bytes)
        if args.saved_forms:
            form = SAVED_FORMS[number % len(SAVED_FORMS)]
            logs = {name: saved(rng, form, data) for name, data in logs.items()}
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
