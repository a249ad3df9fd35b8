#!/usr/bin/env python3
"""Opens OBITS.CSV files in LibreOffice Calc and checks that every row of
the sheet holds exactly the cells Python's csv module reads, in strict
mode, from the same file.

Usage: calc_check.py DALVEN_BINARY EXAMPLES_FOLDER

The files checked: examples/expected/OBITS.CSV and the report of the
example logs; the report of a log whose quoted server name is glued to the
next backlink's type; the report of a table of hostile cells (commas,
quotation marks, CR, LF, pieces glued after "ServerID", "XREF" and
"MoveObit", a quoted piece followed by a plain one, cells beginning with
"=", bytes above 127); and the reports of a few generated folders.

Calc converts them all in one run of `soffice --headless --convert-to ods`,
with every column imported as text and ISO-8859-1 as the character set (one
character per byte, as Python reads them here), in a profile folder of its
own that is removed afterwards, so runs can go side by side. The sheets are
read back from the content.xml of each .ods.

Both readers see a line break inside a cell as a line break: CR LF and a
lone CR are compared as LF. Control characters other than tab and LF cannot
stand in the XML of an .ods; they are left out on both sides. Empty cells
at the end of a row and empty rows at the end are left out on both sides.

Where soffice is missing the check is skipped with exit status 77, unless
the environment sets DALVEN_REQUIRE_CALC (as CI does): then it fails.
"""

import csv
import io
import os
import random
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zipfile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "model"))
import generator  # noqa: E402

SKIPPED = 77
GENERATED_FOLDERS = 12
# Calc's sheets have 1024 columns; rows as wide as that are not compared.
MOST_COLUMNS = 1024
TABLE = "{urn:oasis:names:tc:opendocument:xmlns:table:1.0}"
TEXT = "{urn:oasis:names:tc:opendocument:xmlns:text:1.0}"

CRLF = b"\r\n"


def header(server):
    return b'Log file for server ".' + server + b'" in tree "ACME_TREE"' + CRLF


# The log of the report that readers disagreed on.
GLUED_LOG = header(b"QS2.ACME") + CRLF.join([
    b"Found obituary at VID: 00000001, EID: 0000B001, "
    b"DN: CN=User1.O=ACME.ACME_TREE",
    b"   TV: 2026/08/07 10:28:06 0004, Type = 0006 BACKLINK, Flags = 0000",
    b"   Backlink: Type = 00000001 DEAD, RemoteID = FFFFFFFF, "
    b'ServerID = 010000BD, "CN=FS1, Main.O=ACME.ACME_TREE"',
    b"   Backlink: Type = 00000001 DEAD, RemoteID = FFFFFFFF, "
    b"ServerID = 010000BE, CN=FS2.O=ACME.ACME_TREE",
]) + CRLF

# Hostile cells, one or a few rows each.
HOSTILE_LINES = [
    # A comma, a quotation mark, bytes above 127 in a name.
    b'Found obituary, EID: 0000A001, "DN: CN=Smith, John.O=ACME"',
    b"   Type = 0006 BACKLINK, Flags = 0000",
    b'Found obituary, EID: 0000A002, DN: CN=Say "Hi".O=ACME',
    b"Found obituary, EID: 0000A003, DN: CN=Jos\xe9 M\xfcller.O=\xc4CME",
    # Servers glued to the next type: quoted then plain, plain then quoted,
    # a quotation mark, LF, CR, a cell beginning with "=".
    b"Found obituary, EID: 0000A004, DN: CN=Glued.O=ACME",
    b"   Type = 0006 BACKLINK, Flags = 0000",
    b'   Backlink: Type = 00000001 DEAD, ServerID = 1, "CN=FS1, Main.O=ACME"',
    b"   Backlink: Type = 00000001 DEAD, ServerID = 2, CN=FS2.O=ACME",
    b'   Backlink: Type = 00000004 "NEW,RDN", ServerID = 3, CN=FS"3".O=ACME',
    b'   Backlink: Type = 00000001 DEAD, ServerID = 4, "CN=FS4\nNext.O=ACME"',
    b'   Backlink: Type = 00000001 DEAD, ServerID = 5, "CN=FS5\rX.O=ACME"',
    b"   Backlink: Type = 00000001 DEAD, ServerID = 6, =1+2",
    b"   Backlink: Type = 00000001 DEAD, ServerID = 7, =SUM(A1:A3)",
    b'   Backlink: Type = 00000001 DEAD, ServerID = 8, "=HYPERLINK(""x"")"',
    b"   Backlink: Type = 00000001 INHIBIT_MOVE",
    # A flags cell beginning with "=", a server ended by a line end.
    b"Found obituary, EID: 0000A005, DN: CN=Formula.O=ACME",
    b"   Type = 0006 BACKLINK, Flags =     =SUM(A1)",
    b'   Backlink: Type = 00000001 DEAD, ServerID = 9, "CN=Last, \xe9.O=ACME"',
    # External references: kinds glued to what comes next.
    b'"XREF: 0,3D at 0000C001"',
    b"- CN=Remote, Quoted.O=ACME",
    b"   Type = 0001 DEAD",
    b"XREF: K042 at 0000C002",
    b"- CN=R.O=ACME",
    b"Found obituary, EID: 0000A006, DN: CN=AfterReference.O=ACME",
    b"XREF: K\"42 at 0000C003",
    b"- CN=R2.O=ACME",
    b"DN: CN=GluedName, One.O=ACME",
    # Moved objects: destinations glued to what comes next.
    b"Found obituary, EID: 0000A007, DN: CN=Moved.O=ACME",
    b"   Type = 0002 MOVED, Flags = 0001",
    b'   MoveObit Dest"0001 ABCDEFGHIJ',
    b"   CN=New, Place.O=ACME",
    b"   Type = 0005 DEAD",
    b"   MoveObit Dest,0002",
    b"   CN=Plain.O=ACME",
    b"   RDN: CN=Old\tName, Tab.O=ACME",
    # The last cell of the report, quoted.
    b'   Backlink: Type = 00000001 DEAD, ServerID = 10, "CN=End, Of.O=ACME"',
]
HOSTILE_LOG = header(b"H\xc9LLO\"WORLD") + CRLF.join(HOSTILE_LINES)


def report_of(binary, logs):
    """OBITS.CSV of `dalven /R` over a folder holding `logs` (name -> bytes),
    or None when the run wrote none."""
    with tempfile.TemporaryDirectory(prefix="dalven-calc-run-") as folder:
        for name, data in logs.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        subprocess.run([binary, "/R"], cwd=folder, env={},
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        path = os.path.join(folder, "OBITS.CSV")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()


def logs_of_folder(folder):
    logs = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if name.lower().endswith(".obt") and os.path.isfile(path):
            with open(path, "rb") as f:
                logs[name] = f.read()
    return logs


def reports_to_check(binary, examples):
    """(name, OBITS.CSV bytes) of every file to check."""
    reports = []
    with open(os.path.join(examples, "expected", "OBITS.CSV"), "rb") as f:
        reports.append(("expected", f.read()))
    reports.append(("examples", report_of(binary, logs_of_folder(examples))))
    reports.append(("glued", report_of(binary, {"QS2.OBT": GLUED_LOG})))
    reports.append(("hostile", report_of(binary, {"HOSTILE.OBT": HOSTILE_LOG})))
    for number in range(GENERATED_FOLDERS):
        rng = random.Random("calc/%d" % number)
        report = report_of(binary, generator.folder(rng))
        if report is not None:
            reports.append(("generated%02d" % number, report))
    return reports


def comparable(cell):
    """A cell as both readers can tell it: line breaks as LF, without the
    control characters an .ods cannot hold."""
    cell = cell.replace("\r\n", "\n").replace("\r", "\n")
    return "".join(c for c in cell if c >= " " or c in "\t\n")


def trimmed(rows):
    rows = [list(row) for row in rows]
    for row in rows:
        while row and row[-1] == "":
            row.pop()
    while rows and not rows[-1]:
        rows.pop()
    return rows


def python_rows(report):
    """The rows Python's csv module reads in strict mode; raises csv.Error
    where the file is no valid CSV."""
    text = report.decode("latin-1")
    return [[comparable(cell) for cell in row] for row in
            csv.reader(io.StringIO(text, newline=""), strict=True)]


def paragraph_text(element):
    parts = [element.text or ""]
    for child in element:
        if child.tag == TEXT + "s":
            parts.append(" " * int(child.get(TEXT + "c", "1")))
        elif child.tag == TEXT + "tab":
            parts.append("\t")
        elif child.tag == TEXT + "line-break":
            parts.append("\n")
        else:
            parts.append(paragraph_text(child))
        parts.append(child.tail or "")
    return "".join(parts)


def calc_rows(ods_path):
    """The rows of the first sheet of an .ods, each a list of cell texts."""
    with zipfile.ZipFile(ods_path) as ods:
        root = ElementTree.fromstring(ods.read("content.xml"))
    table = root.find(".//" + TABLE + "table")
    rows = []
    for row in table.iter(TABLE + "table-row"):
        cells = []
        for cell in row:
            if cell.tag not in (TABLE + "table-cell",
                                TABLE + "covered-table-cell"):
                continue
            text = "\n".join(paragraph_text(p)
                             for p in cell.findall(TEXT + "p"))
            repeat = int(cell.get(TABLE + "number-columns-repeated", "1"))
            cells.extend([comparable(text)] * min(repeat, MOST_COLUMNS))
        repeat = int(row.get(TABLE + "number-rows-repeated", "1"))
        if any(cells):
            rows.extend([cells] * repeat)
        else:
            rows.append([])  # empty rows repeat to the end of the sheet
    return rows


def convert_with_calc(soffice, folder, names, columns):
    """Converts folder/NAME.csv to folder/out/NAME.ods for every name."""
    formats = "/".join("%d/2" % column for column in range(1, columns + 1))
    # Comma, quotation mark, ISO-8859-1, from line 1, every column text,
    # English (USA), quoted fields as text, no special numbers.
    in_filter = "CSV:44,34,12,1,%s,1033,true,false" % formats
    profile = os.path.join(folder, "profile")
    command = [soffice, "--headless", "--norestore",
               "-env:UserInstallation=file://" + profile,
               "--infilter=" + in_filter, "--convert-to", "ods",
               "--outdir", os.path.join(folder, "out")]
    command += [os.path.join(folder, name + ".csv") for name in names]
    done = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=300)
    if done.returncode != 0:
        raise RuntimeError("soffice ended with status %d: %s" % (
            done.returncode, done.stdout.decode(errors="replace")))


def first_difference(calc, python):
    for number, (a, b) in enumerate(zip(calc, python), start=1):
        if a != b:
            return "line %d: Calc %r, Python %r" % (number, a, b)
    return "Calc %d rows, Python %d rows" % (len(calc), len(python))


def main():
    if len(sys.argv) != 3:
        print("usage: calc_check.py DALVEN_BINARY EXAMPLES_FOLDER")
        return 2
    binary, examples = os.path.abspath(sys.argv[1]), sys.argv[2]
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if not soffice:
        required = bool(os.environ.get("DALVEN_REQUIRE_CALC"))
        print("LibreOffice Calc (soffice) is not installed: the spreadsheet "
              "check %s (apt-get install --no-install-recommends "
              "libreoffice-calc)" % (
                  "fails, as DALVEN_REQUIRE_CALC asks" if required
                  else "is skipped"))
        return 1 if required else SKIPPED

    csv.field_size_limit(sys.maxsize)
    problems = []
    checked = {}
    for name, report in reports_to_check(binary, examples):
        if report is None:
            problems.append("%s: the run wrote no OBITS.CSV" % name)
            continue
        try:
            rows = python_rows(report)
        except csv.Error as error:
            problems.append("%s: Python's csv module refuses it: %s" % (
                name, error))
            continue
        widest = max((len(row) for row in rows), default=0)
        if widest > MOST_COLUMNS:
            print("%s: a row of %d cells is wider than a sheet, left out" % (
                name, widest))
            continue
        checked[name] = (report, trimmed(rows))

    with tempfile.TemporaryDirectory(prefix="dalven-calc-") as folder:
        for name, (report, _) in checked.items():
            with open(os.path.join(folder, name + ".csv"), "wb") as f:
                f.write(report)
        columns = max((len(row) for _, rows in checked.values()
                       for row in rows), default=0) + 1
        convert_with_calc(soffice, folder, list(checked), columns)
        for name, (_, rows) in checked.items():
            ods = os.path.join(folder, "out", name + ".ods")
            if not os.path.exists(ods):
                problems.append("%s: Calc made no .ods" % name)
                continue
            calc = trimmed(calc_rows(ods))
            if calc != rows:
                problems.append("%s: Calc and Python read other cells; %s" % (
                    name, first_difference(calc, rows)))

    for problem in problems:
        print(problem)
    print("%d files read by Calc and by Python's csv module, %d problems" % (
        len(checked), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
