#!/usr/bin/env python3
"""Size checks of the real program: a 200 MB item without any separator, a
2 GB log, and 10,000 logs. Each run must end with status 0 and exactly the
expected OBITS.CSV, and its peak memory (maximum resident set size, as
/usr/bin/time -v reports it) must stay within a small constant plus a
small multiple of the largest item. The files are made in a temporary
folder, which is removed afterwards.

Usage: size_checks.py PATH_TO_DALVEN [CASE ...]
Cases: long-item, large-log, many-logs (default: all three).
"""

import hashlib
from itertools import chain
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

MB = 1 << 20
HEADING = (b"Obituary Name,Log File Server,OBIT Obj. ID,OBIT Type,Flags,"
           b"Backlink Type,Server to be contacted / Obj. Name, Destination ID"
           b" of Moved Obj\r\n")

# Peak memory allowed: what the program needs for a tiny folder, plus this
# much, plus ITEM_FACTOR times the largest item. A long item is held once,
# as read (its pending field borrows those bytes, and the buffer grows by
# remapping its pages, not by copying them).
SLACK_BYTES = 16 * MB
ITEM_FACTOR = 1.0


def header(server):
    return b'Log file written by ".' + server + b'" in tree "T"\r\n'


class Folder:
    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="dalven-size-")

    def write(self, name, chunks):
        with open(os.path.join(self.path, name), "wb") as out:
            for chunk in chunks:
                out.write(chunk)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def run(program, folder):
    """Runs the program with /R in the folder; returns (seconds, peak RSS
    in bytes)."""
    started = time.monotonic()
    done = subprocess.run(
        ["/usr/bin/time", "-v", program, "/R"], cwd=folder.path,
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE, env={k: v for k, v in os.environ.items()
                                     if k != "COMSPEC"})
    seconds = time.monotonic() - started
    report = done.stderr.decode(errors="replace")
    if done.returncode != 0:
        raise AssertionError("exit status %d: %s" % (done.returncode, report))
    peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", report)
    if not peak:
        raise AssertionError("no peak memory in: " + report)
    messages = report[:report.find("\tCommand being timed")]
    # A report longer than a spreadsheet shows is told of in one warning line.
    messages = re.sub(r"^dalven: warning: OBITS\.CSV has [0-9,]+ lines; a "
                      r"spreadsheet shows at most 1,048,576\n", "", messages)
    if messages.strip():
        raise AssertionError("messages on standard error: " + messages)
    return seconds, int(peak.group(1)) * 1024


def digest(chunks):
    hashed = hashlib.sha256()
    size = 0
    for chunk in chunks:
        hashed.update(chunk)
        size += len(chunk)
    return size, hashed.hexdigest()


def file_chunks(path):
    with open(path, "rb") as source:
        while True:
            chunk = source.read(4 * MB)
            if not chunk:
                return
            yield chunk


def expect_report(folder, expected_chunks):
    path = os.path.join(folder.path, "OBITS.CSV")
    got = digest(file_chunks(path))
    wanted = digest(expected_chunks)
    if got != wanted:
        raise AssertionError("OBITS.CSV is %d bytes (sha256 %s), wanted %d "
                             "bytes (sha256 %s)" % (got + wanted))
    leftovers = sorted(set(os.listdir(folder.path)) & {
        "FILELIST.TXT", "filelist.txt", "SERVLIST.TXT", "ServList.txt"})
    if leftovers:
        raise AssertionError("scratch files left: %s" % leftovers)


def repeated(block, count):
    for _ in range(count):
        yield block


# ---- The cases: each makes its folder, runs, checks, and returns the
# largest item and what it measured.

def long_item(program, folder):
    """One item of 200 MB, no comma, no line end, in the name field."""
    size = 200 * MB
    piece = b"N" * MB
    folder.write("FS1.OBT", [header(b"FS1.ORG"), b"DN: "] +
                 [piece] * (size // MB))
    seconds, peak = run(program, folder)
    expect_report(folder, [HEADING, b"Obit: "] + [piece] * (size // MB) +
                  [b",FS1.ORG,EID:,"])
    return size, seconds, peak


def large_log(program, folder):
    """A log of just over 2 GiB: the same obituary over and over."""
    record = (b"Found obituary, EID: ID000001, DN: CN=USER1.O=ORG\r\n"
              b"   Type = 0003 BACKLINK,\r\n   Flags =     0004\r\n")
    per_block = MB // len(record)
    block = record * per_block
    blocks = (2 << 30) // len(block) + 1
    folder.write("FS1.OBT", chain([header(b"FS1.ORG")],
                                  repeated(block, blocks)))
    row = b"\r\nObit: CN=USER1.O=ORG,FS1.ORG,EID:ID000001,BACKLINK,0004,"
    seconds, peak = run(program, folder)
    rows = row * per_block
    expect_report(folder, chain([HEADING], repeated(rows, blocks)))
    return len(record), seconds, peak


def many_logs(program, folder):
    """10,000 logs of one obituary each, reported in the order of their
    names."""
    count = 10000
    expected = [HEADING]
    for i in range(count):
        server = b"S%05d.ORG" % i
        folder.write("L%05d.OBT" % i, [
            header(server),
            b"Found obituary, EID: ID%06d, DN: CN=U%05d.O=ORG\r\n" % (i, i)])
        expected.append(b"\r\nObit: CN=U%05d.O=ORG,%s,EID:ID%06d," %
                        (i, server, i))
    seconds, peak = run(program, folder)
    expect_report(folder, expected)
    return 64, seconds, peak


CASES = {"long-item": long_item, "large-log": large_log,
         "many-logs": many_logs}


def baseline(program):
    folder = Folder()
    try:
        folder.write("FS1.OBT", [header(b"FS1.ORG"), b"DN: CN=A\r\n"])
        return run(program, folder)[1]
    finally:
        folder.remove()


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    program = os.path.abspath(argv[1])
    names = argv[2:] or list(CASES)
    base = baseline(program)
    print("baseline peak memory: %.1f MB" % (base / MB))
    failed = False
    for name in names:
        folder = Folder()
        try:
            largest, seconds, peak = CASES[name](program, folder)
            limit = base + SLACK_BYTES + ITEM_FACTOR * largest
            verdict = "ok" if peak <= limit else "TOO MUCH MEMORY"
            failed |= peak > limit
            print("%-10s %6.1f s  peak %7.1f MB  limit %7.1f MB  %s" %
                  (name, seconds, peak / MB, limit / MB, verdict))
        except AssertionError as error:
            failed = True
            print("%-10s FAILED: %s" % (name, error))
        finally:
            folder.remove()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
