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

--mix chooses the records: "bench" (the default) as above; "other", where
half the obituaries carry their type and flags on lines of their own
("   Type = 0001 DEAD," then "   Flags =     0004") instead of a TV line,
backlinks are rare and renamed objects, moved objects and external
references are frequent; "worst", where noise lines are dense with commas,
names are about 200 bytes long with blanks in them, some of them holding
quotation marks, and every obituary carries its type and flags on lines of
their own.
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


WORDS = ["Office", "Manager", "Building", "Floor", "North", "Wing", "Shared",
         "Printer", "Account", "Service", "Temporary", "Contractor", "Desk",
         "Room", "Archive", "Old"]


def long_name(rng, leaf="User"):
    """A name of about 200 bytes with blanks in it; one in four holds a
    nickname in quotation marks."""
    words = [leaf + str(rng.randint(1, 99999))]
    if rng.random() < 0.25:
        words.append('"%s"' % rng.choice(WORDS))
    while sum(len(w) + 1 for w in words) < 150:
        words.append(rng.choice(WORDS))
    units = ".".join("OU=" + u for u in rng.sample(UNITS, 3))
    return "CN=%s.%s.O=%s.%s" % (" ".join(words), units, ORGANIZATION, TREE)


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


# The obituary types of the other mixes: renamed and moved objects more
# often, backlinks less.
OTHER_OBITUARY_TYPES = [
    ("0006", "BACKLINK", 25),
    ("0001", "NEW_RDN", 15),
    ("0002", "MOVED", 20),
    ("0003", "INHIBIT_MOVE", 5),
    ("0004", "OLD_RDN", 10),
    ("0005", "DEAD", 15),
    ("0002", ">>>", 1),
]


def obituary(rng, mix="bench"):
    types = OBITUARY_TYPES if mix == "bench" else OTHER_OBITUARY_TYPES
    code, kind = weighted(rng, types)
    name = long_name if mix == "worst" else distinguished_name
    lines = ["Found obituary at VID: %s, EID: %s, DN: %s" % (
        hex8(rng), hex8(rng), name(rng))]
    if mix == "worst" or (mix == "other" and rng.random() < 0.5):
        lines.append("   Type = %s %s," % (code, kind))
        lines.append("   Flags =     %s" % rng.choice(FLAGS))
    else:
        lines.append("   TV: %s %04d, Type = %s %s, Flags = %s" % (
            timestamp(rng), rng.randint(0, 9), code, kind, rng.choice(FLAGS)))
    if kind in ("NEW_RDN", "OLD_RDN"):
        lines.append("   RDN: CN=Old%d" % rng.randint(1, 99999))
    if kind == "MOVED":
        lines.append("   MoveObit Destination %s %s" % (hex8(rng), hex8(rng)))
        lines.append("   " + name(rng))
    if mix == "other":
        backlinks = 1 if rng.random() < 0.15 else 0
    else:
        backlinks = rng.choice([1, 1, 1, 2, 3])
    for _ in range(backlinks):
        lines.append(
            "   Backlink: Type = %s %s, RemoteID = %s, ServerID = %s, %s" % (
                *rng.choice(BACKLINK_TYPES), hex8(rng), hex8(rng),
                server_dn(rng)))
    if rng.random() < 0.3:
        lines.append("   Purge time: %s, Status = pending" % timestamp(rng))
    return lines


def external_reference(rng, mix="bench"):
    name = long_name if mix == "worst" else distinguished_name
    return [
        "External reference found:",
        "XREF: %04X at %s" % (rng.getrandbits(16), hex8(rng)),
        "- " + name(rng, "Remote"),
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


def comma_dense_line(rng):
    """A line of short values each followed by a comma, as a dump of
    attribute values writes them."""
    values = ["%X" % rng.getrandbits(rng.choice([4, 8, 12]))
              for _ in range(rng.randint(10, 30))]
    return ["Values: " + ",".join(values) + ","]


def noise(rng, mix="bench"):
    if mix == "worst" and rng.random() < 0.7:
        return comma_dense_line(rng)
    return rng.choice(NOISE)(rng)


RECORD_KINDS = {
    "bench": [(obituary, 55), (external_reference, 10), (noise, 35)],
    "other": [(obituary, 50), (external_reference, 20), (noise, 30)],
    "worst": [(obituary, 45), (external_reference, 10), (noise, 45)],
}


def record_pool(rng, size, mix="bench"):
    pool = []
    for _ in range(size):
        (make,) = weighted(rng, RECORD_KINDS[mix])
        lines = make(rng) if mix == "bench" else make(rng, mix)
        pool.append(("".join(line + CRLF for line in lines)).encode())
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
    parser.add_argument("--mix", choices=sorted(RECORD_KINDS),
                        default="bench", help="which records (see above)")
    args = parser.parse_args()
    if not 1 <= args.logs <= 99999:
        sys.exit("--logs must be 1 to 99999 (the log names have 5 digits)")

    rng = random.Random(args.seed)
    pool = record_pool(rng, args.pool, args.mix)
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
