"""Runs `dalven /R` on a folder of logs made in the system's temporary
directory and returns what the run leaves."""

import os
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
