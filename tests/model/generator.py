#!/usr/bin/env python3
"""Random folders of logs for comparing the program with the model.

Every log has a header item, mostly a valid one, followed by lines in the
shape obituary logs have, mixed with quoted items, odd line ends, blanks,
commas, tabs, bytes 0, long items and random runs of the markers. Some logs
end right after an item that needs another one, or hold an item that is a
bare marker; the model tells what the run does with those too.
"""

import random

MARKERS = ["DN:", "RDN:", "Type = ", "ServerID", "Flags", "EID:",
           "Found obituary", "XREF", "MoveObit"]
SOUP = MARKERS + [",", ",", '"', " ", "  ", "\t", "\r", "\n", "\r\n", "\n\r",
                  "\x00", ">>>", "0004", "CN=X.O=Y", "abc", "Log file",
                  " in tree", "- ", "=", "ID000123"]
TYPES = ["BACKLINK", "NEW_RDN", "MOVED", "INHIBIT_MOVE", "DEAD", ">>>"]
LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"


def hex_digits(rng, n):
    return "".join(rng.choice("0123456789ABCDEF") for _ in range(n))


def word(rng, low, high, alphabet=LETTERS):
    return "".join(rng.choice(alphabet) for _ in range(rng.randint(low, high)))


def dn(rng):
    return rng.choice([
        "CN=User%d.OU=Test.O=ACME.ACME_TREE" % rng.randint(1, 99),
        "CN=%s.O=ORG" % word(rng, 1, 8),
        "CN=%s" % word(rng, 0, 3),
    ])


def header(rng):
    server = rng.choice([".FS1.ACME", "FS2.ORG", "..X", ".", "", "S\"Q",
                         "." + word(rng, 1, 12), word(rng, 1, 30)])
    tree = rng.choice(["ACME_TREE", "T", ""])
    kind = rng.random()
    if kind < 0.87:
        lead = rng.choice(["Log file for server ", "Log file written by "])
        return '%s"%s" in tree "%s"' % (lead, server, tree)
    if kind < 0.97:  # the name cut does not care what stands where
        return "Log file %s in tree %s" % (word(rng, 13, 30, LETTERS + " "),
                                           tree)
    return rng.choice(["Log file without a tree",  # the run fails here
                       "Log file in tree \"T\"",
                       'Log file written by "%s"' % server])


def soup(rng):
    return "".join(rng.choice(SOUP) for _ in range(rng.randint(1, 12)))


def body_lines(rng, tame=False):
    """One or a few lines in the shape of an obituary log; tame ones hold no
    random soup of markers (which soon breaks a marker's rule)."""
    n = rng.randint(1, 99)
    pick = rng.random()
    if pick < 0.12:
        return ["Found obituary at VID: %s, EID: %s, DN: %s"
                % (hex_digits(rng, 8), hex_digits(rng, 8), dn(rng))]
    if pick < 0.20:
        return ["Found obituary, EID: ID%06d, DN: %s" % (n, dn(rng))]
    if pick < 0.28:
        return ["   TV: 2026/08/07 10:28:06 0004, Type = %04d %s, Flags = 0000"
                % (n, rng.choice(TYPES))]
    if pick < 0.34:
        return ["   Type = 0003 %s," % rng.choice(TYPES)]
    if pick < 0.40:
        return ["   Flags =%s%s" % (" " * rng.randint(0, 8),
                                    rng.choice(["0004", "", hex_digits(rng, 20)]))]
    if pick < 0.48:
        return ["   Backlink: Type = 00000001 %s, RemoteID = FFFFFFFF, "
                "ServerID = 010000BD, %s" % (rng.choice(TYPES), dn(rng))]
    if pick < 0.53:
        return ["   Backlink: Type = 00000001 %s, ServerID" % rng.choice(TYPES),
                dn(rng)]
    if pick < 0.58:
        return ["   RDN: %s" % dn(rng)]
    if pick < 0.63:
        return ["   MoveObit %s" % word(rng, 0, 30, LETTERS + " ,"), dn(rng)]
    if pick < 0.68:
        return ["XREF: K%03d at ID%06d" % (n, n), "- " + dn(rng)]
    if pick < 0.74:
        return [rng.choice(['"DN: CN=Smith, John.O=ACME"', '"Type = 1 A,B"',
                            '  "x\r\ny" , rest', '"RDN: CN=A""B"',
                            '"EID: 12,45678"', '"Flags =     0,4", more',
                            'ServerID, "CN=A,B"', '"MoveObit ABC,DEF", CN=NEW',
                            '"XREF: K,42 at ID00,234" , - CN=R',
                            '"ServerID" ,CN=S'])]
    if pick < 0.82:
        return [rng.choice(["Checking external references", "-" * 40,
                            "Total errors: 0", "", "   ", "\t", "a,b,,c",
                            "Found 3 obituaries, 0 errors", ",", " , ,"])]
    if pick < 0.87:
        return [word(rng, 100, 3000, LETTERS + "  ,")]
    if pick < 0.94:
        return ["Found obituary, EID: %s, DN: %s" % (word(rng, 0, 10), dn(rng)),
                "   Type = 0006 %s" % rng.choice(TYPES),
                "   Flags =     %s" % hex_digits(rng, 4)]
    if tame:
        return ["Checking partition: OU=%s.O=ACME" % word(rng, 1, 8)]
    return [soup(rng)]


LINE_ENDS = ["\r\n"] * 12 + ["\r", "\n", "\n\r", "\r\n\r\n", " \r\n", ",\r\n"]


def log_text(rng, min_bytes=0):
    lines = []
    for _ in range(rng.choice([0, 0, 0, 1, 2])):
        lines.append(rng.choice(["DSREPAIR ", "/" + "*" * 30 + "/", "",
                                 "Start:  2026/08/07 10:28:01, Local Time"]))
    first = header(rng)
    if rng.random() < 0.1:
        first = "noise, " + first
    lines.append(first)
    for _ in range(rng.randint(0, 25)):
        lines.extend(body_lines(rng))
    text = "".join(line + rng.choice(LINE_ENDS) for line in lines)
    # A big log is read in chunks by the program: many more lines.
    pieces = [text]
    size = len(text)
    while size < min_bytes:
        more = "".join(line + rng.choice(LINE_ENDS)
                       for line in body_lines(rng, tame=True))
        pieces.append(more)
        size += len(more)
    text = "".join(pieces)
    ending = rng.random()
    if ending < 0.15:
        text = text.rstrip("\r\n")  # no line end after the last line
    elif ending < 0.165:
        text += "   "  # blanks after the last item
    elif ending < 0.2:
        text += "\x1a" + soup(rng)  # nothing after a byte 26 is read
    elif ending < 0.215:
        text += rng.choice(["ServerID", "XREF: K1 at ID1", "MoveObit X"])
    elif ending < 0.225:
        text += '"DN: an unterminated, quoted item\r\nruns to the end'

    return text.encode("latin-1")


def folder(rng, min_log_bytes=0):
    """A dict of file name -> bytes: one to four logs with short names, each
    of at least `min_log_bytes` bytes."""
    logs = {}
    count = rng.randint(1, 4)
    while len(logs) < count:
        stem = word(rng, 1, 8)
        name = stem + ".OBT"
        if rng.random() < 0.3:
            name = name.lower()
        if name.upper() not in (n.upper() for n in logs):
            logs[name] = log_text(rng, min_log_bytes)
    return logs
