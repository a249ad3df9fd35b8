#!/usr/bin/env python3
"""Writes a folder of realistic obituary logs (.OBT) for the benchmarks.

The logs have the shape of the "Check External References" logs a server
writes: a header line naming the server and its tree, noise lines (progress,
partition and summary lines, separators, empty lines), obituaries with their
TV/Type/Flags line and one or more backlink lines carrying a "ServerID",
obituaries of renamed objects ("RDN:") and of moved objects ("MoveObit"
followed by the destination), and external references (an "XREF" item
followed by a "- CN=..." item). Every line ends with CR LF.

The same seed, count and size give the same bytes, so a folder can be made
again to compare reports before and after a change. Records are drawn from a
pool made once per run, which keeps generation of a gigabyte to seconds.

  generate_logs.py FOLDER --logs 200 --log-bytes 5368709 --seed 1

--server-name-bytes makes each server name that long (every row of the
report repeats it); --long-item-bytes puts one obituary whose name is an
item of that many bytes right after each header, for the memory targets.
--unix-line-ends writes the twin of the folder the same arguments give
otherwise: the same records, each CR LF written as LF, as a Linux server
writes its logs.
"""

import argparse
import os
import random
import sys

CRLF = "\r\n"
TREE = "ACME_TREE"
ORGANIZATION = "ACME"
UNITS = ["Test", "Sales", "Eng", "HR", "Ops", "Finance", "Legal", "IT"]
SERVERS = ["FS1", "FS2", "FS3", "MAIL1", "PRT2", "APPS", "BKUP"]
OBITUARY_TYPES = [
    ("0006", "BACKLINK", 60),
    ("0001", "NEW_RDN", 6),
    ("0002", "MOVED", 6),
    ("0003", "INHIBIT_MOVE", 4),
    ("0004", "OLD_RDN", 3),
    ("0005", "DEAD", 6),
    ("0002", ">>>", 1),  # a damaged message
]
BACKLINK_TYPES = [("00000001", "DEAD"), ("00000002", "INHIBIT_MOVE"),
                  ("00000004", "NEW_RDN"), ("00000008", "BACKLINK")]
FLAGS = ["0000", "0001", "0004", "0010"]


def hex8(rng):
    return "%08X" % rng.getrandbits(32)


def timestamp(rng):
    return "2026/%02d/%02d %02d:%02d:%02d" % (
        rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 23),
        rng.randint(0, 59), rng.randint(0, 59))


def distinguished_name(rng, leaf="User"):
    units = rng.sample(UNITS, rng.randint(1, 2))
    return "CN=%s%d.%s.O=%s.%s" % (
        leaf, rng.randint(1, 99999), ".".join("OU=" + u for u in units),
        ORGANIZATION, TREE)


def server_dn(rng):
    return "CN=%s.O=%s.%s" % (rng.choice(SERVERS), ORGANIZATION, TREE)


def weighted(rng, choices):
    total = sum(w for *_, w in choices)
    pick = rng.uniform(0, total)
    for *value, weight in choices:
        pick -= weight
        if pick <= 0:
            return value
    return choices[-1][:-1]


def obituary(rng):
    code, kind = weighted(rng, OBITUARY_TYPES)
    lines = [
        "Found obituary at VID: %s, EID: %s, DN: %s" % (
            hex8(rng), hex8(rng), distinguished_name(rng)),
        "   TV: %s %04d, Type = %s %s, Flags = %s" % (
            timestamp(rng), rng.randint(0, 9), code, kind, rng.choice(FLAGS)),
    ]
    if kind in ("NEW_RDN", "OLD_RDN"):
        lines.append("   RDN: CN=Old%d" % rng.randint(1, 99999))
    if kind == "MOVED":
        lines.append("   MoveObit Destination %s %s" % (hex8(rng), hex8(rng)))
        lines.append("   " + distinguished_name(rng))
    for _ in range(rng.choice([1, 1, 1, 2, 3])):
        lines.append(
            "   Backlink: Type = %s %s, RemoteID = %s, ServerID = %s, %s" % (
                *rng.choice(BACKLINK_TYPES), hex8(rng), hex8(rng),
                server_dn(rng)))
    if rng.random() < 0.3:
        lines.append("   Purge time: %s, Status = pending" % timestamp(rng))
    return lines


def external_reference(rng):
    return [
        "External reference found:",
        "XREF: %04X at %s" % (rng.getrandbits(16), hex8(rng)),
        "- " + distinguished_name(rng, "Remote"),
    ]


NOISE = [
    lambda rng: ["Checking partition: OU=%s.O=%s.%s" % (
        rng.choice(UNITS), ORGANIZATION, TREE)],
    lambda rng: ["Processing entries, %d of %d done" % (
        rng.randint(1, 9999), rng.randint(10000, 99999))],
    lambda rng: ["Entry %s checked, no repair needed" % hex8(rng)],
    lambda rng: ["Replica ring of partition %s is in sync" % hex8(rng)],
    lambda rng: ["Synchronization of %s: last success %s" % (
        server_dn(rng), timestamp(rng))],
    lambda rng: ["-" * 70],
    lambda rng: [""],
    lambda rng: ['"Note, values are as the replica reports them"'],
    lambda rng: ["Attribute \"Back Link\" has %d values" % rng.randint(1, 9)],
]


def noise(rng):
    return rng.choice(NOISE)(rng)


RECORD_KINDS = [(obituary, 55), (external_reference, 10), (noise, 35)]


def record_pool(rng, size):
    pool = []
    for _ in range(size):
        (make,) = weighted(rng, RECORD_KINDS)
        pool.append(("".join(line + CRLF for line in make(rng))).encode())
    return pool


def header(server, number):
    return [
        'Log file for server ".%s.%s" in tree "%s"' % (
            server, ORGANIZATION, TREE),
        "Check External References",
        "Start:  2026/08/07 10:28:06 Local Time (log %d)" % number,
        "",
    ]


FOOTER = ["", "Total errors: 0", "Check External References: complete"]


def write_long_item(out, size):
    """Writes an obituary whose "DN:" item is `size` bytes long; returns the
    bytes written."""
    lead = b"Found obituary, EID: 1CEF74D6, "
    name = b"DN: CN="
    tail = (CRLF + "   TV: 2026/08/07 10:28:06 0004, Type = 0006 BACKLINK,"
            + CRLF).encode()
    out.write(lead + name)
    piece = b"X" * (1 << 20)
    left = max(0, size - len(name))
    while left > 0:
        out.write(piece[:left])
        left -= len(piece)
    out.write(tail)
    return len(lead) + max(size, len(name)) + len(tail)


class UnixLineEnds:
    """Writes to `out` what it is given with each CR LF as LF."""

    def __init__(self, out):
        self.out = out
        self.after_return = False

    def write(self, data):
        if self.after_return and data.startswith(b"\n"):
            data = b"\r" + data
        elif self.after_return:
            self.out.write(b"\r")
        self.after_return = data.endswith(b"\r")
        if self.after_return:
            data = data[:-1]
        self.out.write(data.replace(b"\r\n", b"\n"))

    def close(self):
        if self.after_return:
            self.out.write(b"\r")


def write_log(out, rng, pool, server, number, size, long_item=0):
    """Writes one log of about `size` bytes to `out`, in pieces of about a
    mebibyte, so that a log of gigabytes needs little memory."""
    head = ("".join(line + CRLF for line in header(server, number))).encode()
    # The last line of a log has no line end after it.
    foot = (CRLF.join(FOOTER)).encode()
    out.write(head)
    length = len(head) + len(foot)
    if long_item:
        length += write_long_item(out, long_item)
    parts = []
    pending = 0
    while length < size:
        part = pool[rng.randrange(len(pool))]
        parts.append(part)
        length += len(part)
        pending += len(part)
        if pending >= 1 << 20:
            out.write(b"".join(parts))
            parts = []
            pending = 0
    parts.append(foot)
    out.write(b"".join(parts))
    return length


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--logs", type=int, default=200)
    parser.add_argument("--log-bytes", type=int, default=5 * 1024 * 1024)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--pool", type=int, default=20000,
                        help="distinct records to draw from")
    parser.add_argument("--server-name-bytes", type=int, default=0,
                        help="pad each server name to this many bytes")
    parser.add_argument("--long-item-bytes", type=int, default=0,
                        help="one item of this many bytes in each log")
    parser.add_argument("--unix-line-ends", action="store_true",
                        help="each CR LF written as LF")
    args = parser.parse_args()
    if not 1 <= args.logs <= 99999:
        sys.exit("--logs must be 1 to 99999 (the log names have 5 digits)")

    rng = random.Random(args.seed)
    pool = record_pool(rng, args.pool)
    os.makedirs(args.folder, exist_ok=True)
    total = 0
    for number in range(1, args.logs + 1):
        name = "FS%05d" % number
        server = name + "S" * max(0, args.server_name_bytes - len(name))
        with open(os.path.join(args.folder, name + ".OBT"), "wb") as log:
            out = UnixLineEnds(log) if args.unix_line_ends else log
            total += write_log(out, rng, pool, server, number, args.log_bytes,
                               args.long_item_bytes)
            if args.unix_line_ends:
                out.close()
    print("%d logs, %d bytes in %s" % (args.logs, total, args.folder))


if __name__ == "__main__":
    main()
