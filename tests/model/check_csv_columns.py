#!/usr/bin/env python3
"""Reads OBITS.CSV back with a standard CSV reader and checks that every
cell lands in the column the heading names.

Checked: the report the program writes for the worked example (FS1.OBT and
FS2.OBT of examples/), the report it writes for all example logs, and
examples/expected/OBITS.CSV. In every report the heading gives the eight
columns, line 2 is empty, and each row is an obituary row (A "Obit: " and
the name, B the log's server, C "EID:" and the entry ID, D the type, E the
flags, F the backlink type, G the server to contact) or an external
reference row (A "XREF" and the object, B, C, three empty columns, G). An
old-name pair ("NEW_RDN", "Old Obj Name: ...") may stand anywhere after C,
and a move pair ("Moved To: ...", destination) ends a row; both are taken
out before the columns are checked. There is one row per line of the logs
that starts one.
"""

import csv
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model  # noqa: E402

HEADING = ["Obituary Name", "Log File Server", "OBIT Obj. ID", "OBIT Type",
           "Flags", "Backlink Type", "Server to be contacted / Obj. Name",
           " Destination ID of Moved Obj"]
TYPES = {"BACKLINK", "NEW_RDN", "MOVED", "INHIBIT_MOVE", "DEAD", "Bad Message"}
FLAGS = re.compile(r"^([0-9A-F]{4}|Issued)?$")
ENTRY_ID = re.compile(r"^EID:.{0,8}$")
WORKED_EXAMPLE = ["FS1.OBT", "FS2.OBT"]


class Problems:
    def __init__(self):
        self.found = []

    def check(self, condition, where, what):
        if not condition:
            self.found.append("%s: %s" % (where, what))


def without_pairs(row):
    """The row without its old-name pair and its closing move pair."""
    cells = list(row)
    for i in range(len(cells) - 1, 0, -1):
        if cells[i].startswith("Old Obj Name: ") and cells[i - 1] == "NEW_RDN":
            del cells[i - 1:i + 1]
    if len(cells) >= 2 and cells[-2].startswith("Moved To: "):
        del cells[-2:]
    return cells


def check_obituary_row(row, servers, where, problems):
    cells = without_pairs(row)
    problems.check(len(cells) <= 7, where, "more than seven columns: %r" % row)
    cells += [""] * (7 - len(cells))
    problems.check(cells[1] in servers, where, "B is no server: %r" % row)
    problems.check(ENTRY_ID.match(cells[2]), where, "C is no entry ID: %r" % row)
    problems.check(cells[3] in TYPES, where, "D is no type: %r" % row)
    problems.check(FLAGS.match(cells[4]), where, "E holds no flags: %r" % row)
    problems.check(cells[5] in TYPES | {""}, where,
                   "F is no backlink type: %r" % row)
    problems.check(cells[6] == "" or cells[6].startswith("CN="), where,
                   "G is no server: %r" % row)


def check_reference_row(row, servers, where, problems):
    problems.check(len(row) == 7, where, "not seven columns: %r" % row)
    row = row + [""] * (7 - len(row))
    problems.check(row[1] in servers, where, "B is no server: %r" % row)
    problems.check(ENTRY_ID.match(row[2]), where, "C is no entry ID: %r" % row)
    problems.check(row[3:6] == ["", "", ""], where,
                   "D to F are not empty: %r" % row)
    problems.check(len(row[6]) == 4, where, "G is not four characters: %r" % row)


def check_report(report, logs, where, problems):
    servers = {server.decode("latin-1")
               for server, _, _ in model.discover(logs)}
    rows = list(csv.reader(io.StringIO(report.decode("latin-1"), newline=""),
                           strict=True))
    problems.check(rows[:1] == [HEADING], where, "heading %r" % rows[:1])
    problems.check(rows[1:2] == [[]], where, "line 2 is not empty")
    starts = sum(line.count(b"Found obituary") + line.count(b"XREF")
                 for data in logs.values() for line in data.split(b"\r\n"))
    problems.check(len(rows) - 2 == starts, where,
                   "%d rows for %d lines that start one" % (len(rows) - 2,
                                                            starts))
    for number, row in enumerate(rows[2:], start=3):
        at = "%s, line %d" % (where, number)
        if row and row[0].startswith("Obit: "):
            check_obituary_row(row, servers, at, problems)
        elif row and row[0].startswith("XREF"):
            check_reference_row(row, servers, at, problems)
        else:
            problems.check(False, at, "neither obituary nor reference: %r" % row)


def report_of_binary(binary, examples, names):
    with tempfile.TemporaryDirectory(prefix="dalven-csv-") as folder:
        for name in names:
            shutil.copy(os.path.join(examples, name), folder)
        subprocess.run([binary, "/R"], cwd=folder, env={}, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        with open(os.path.join(folder, "OBITS.CSV"), "rb") as f:
            return f.read()


def main():
    if len(sys.argv) != 3:
        print("usage: check_csv_columns.py DALVEN_BINARY EXAMPLES_FOLDER")
        return 2
    binary, examples = os.path.abspath(sys.argv[1]), sys.argv[2]
    all_logs = model.logs_of_folder(examples)
    worked_logs = {name: all_logs[name] for name in WORKED_EXAMPLE}
    with open(os.path.join(examples, "expected", "OBITS.CSV"), "rb") as f:
        expected = f.read()

    problems = Problems()
    check_report(report_of_binary(binary, examples, WORKED_EXAMPLE),
                 worked_logs, "worked example", problems)
    check_report(report_of_binary(binary, examples, sorted(all_logs)),
                 all_logs, "example logs", problems)
    check_report(expected, all_logs, "expected/OBITS.CSV", problems)
    for line in problems.found:
        print(line)
    print("%d problems" % len(problems.found))
    return 1 if problems.found else 0


if __name__ == "__main__":
    sys.exit(main())
