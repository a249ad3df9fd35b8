#!/usr/bin/env python3
"""Ctrl+C to dalven.exe under Wine through a pseudo-terminal (Wine passes
the terminal's SIGINT on as CTRL_C_EVENT): the run stops as on Linux, with
"*Break*", the key prompt, the line that tells what OBITS.CSV holds and exit
status 130. The key goes at the first log's line of the report, with 38 MB
of logs still to read; a run that ended before it is skipped (77).

Usage: interrupt_under_pty.py LAUNCHER EXAMPLE_LOG"""

import os
import pty
import select
import sys
import tempfile
import time

SKIPPED = 77
COPIES = 60
REPEATS = 2000


def main():
    launcher, example = sys.argv[1], sys.argv[2]
    with open(example, "rb") as f:
        log = f.read() * REPEATS
    with tempfile.TemporaryDirectory(prefix="dalven-wine-break-") as folder:
        for i in range(COPIES):
            with open(os.path.join(folder, f"L{i:03d}.OBT"), "wb") as f:
                f.write(log)
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(folder)
            os.execv(launcher, [launcher, "/R"])
        out = b""
        sent = keyed = False
        deadline = time.monotonic() + 120  # a hung run fails, not waits
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.1)
            if ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    break
                if not data:
                    break
                out += data
            if not sent and b"Server:" in out:
                os.write(fd, b"\x03")
                sent = True
            if not keyed and b"Hit any key to return to system" in out:
                os.write(fd, b"x")
                keyed = True
        _, status = os.waitpid(pid, 0)
        status = os.waitstatus_to_exitcode(status)
    # Wine's terminal adds its own controls (the cursor shown and hidden)
    # and line ends; the texts are looked for between them.
    text = out.replace(b"\x1b[?25l", b"").replace(b"\x1b[?25h", b"")
    text = text.replace(b"\x1b[K", b"").replace(b"\r\r\n", b"\n")
    if status == 0 and b"Done. Output: OBITS.CSV" in text:
        print("the run ended before the key reached it")
        return SKIPPED
    faults = []
    if status != 130:
        faults.append(f"exit status {status}, not 130")
    for expected in (b"*Break*", b"Hit any key to return to system",
                     b"dalven: OBITS.CSV is incomplete"):
        if expected not in text:
            faults.append(f"no {expected!r}")
    if faults:
        print("; ".join(faults))
        print(repr(text[-600:]))
        return 1
    print("Ctrl+C: *Break*, the key prompt, exit status 130")
    return 0


if __name__ == "__main__":
    sys.exit(main())
