"""Runs `dalven /R` on a folder of logs made in the system's temporary
directory and returns what the run leaves."""

import argparse
import os
import shutil
import subprocess
import tempfile
from collections import namedtuple

RunResult = namedtuple("RunResult", "status console errors report")


def run_program(binary, logs, prefix="dalven-run-"):
    """The exit status, console, standard error and OBITS.CSV (or None) of
    `dalven /R` in a fresh folder holding `logs` (name -> bytes)."""
    with tempfile.TemporaryDirectory(prefix=prefix) as folder:
        for name, data in logs.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        # No COMSPEC: the program lists the folder itself.
        done = subprocess.run([binary, "/R"], cwd=folder, env={},
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=20)
        report = None
        path = os.path.join(folder, "OBITS.CSV")
        if os.path.exists(path):
            with open(path, "rb") as f:
                report = f.read()
        return RunResult(done.returncode, done.stdout, done.stderr, report)


def write_folder(folder, logs):
    """Makes `folder` anew, holding `logs` (name -> bytes)."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in logs.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def comparison_arguments(doc, cases, keep_name, saved_forms=False):
    """The command line of a comparison over generated folders: the binary,
    how many cases, the seed, the time budget, the least log size, the
    folder that keeps the cases that differ and, when asked for, whether
    the logs are saved as editors save them."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("--cases", type=int, default=cases)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--budget", type=float, default=40.0,
                        help="seconds to spend at most")
    parser.add_argument("--log-bytes", type=int, default=0,
                        help="least size of each generated log")
    parser.add_argument("--keep", default=os.path.join(
        tempfile.gettempdir(), keep_name))
    if saved_forms:
        parser.add_argument("--saved-forms", action="store_true",
                            help="save the logs with byte-order marks")
    return parser.parse_args()
