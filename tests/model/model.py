#!/usr/bin/env python3
"""An independent model of DALVEN's report, written from the rules of the
item reader, the server names, the item field extractor and the row writer.

It takes the logs of a folder (name -> bytes) and tells what a run of
`dalven /R` leaves behind: the exit status and the bytes of OBITS.CSV (None
when the run ends before the report). The listing is taken to hold every
regular file whose name ends in ".obt" (any case), under its upper-cased
name, in byte order of those names; the callers give only short names made
of letters and digits, for which that order is the listing's order.

Run as a script on a folder it prints the model's OBITS.CSV to standard
output (or writes it with --output), and exits with the model's status.
"""

import argparse
import os
import re
import sys

CR, LF, BLANK, TAB, QUOTE, COMMA, NUL, END_OF_TEXT = 13, 10, 32, 9, 34, 44, 0, 26

HEADING = (b"Obituary Name,Log File Server,OBIT Obj. ID,OBIT Type,Flags,"
           b"Backlink Type,Server to be contacted / Obj. Name,"
           b" Destination ID of Moved Obj")
LINE_END = b"\r\n"
# The separators of a fragment, told apart from field texts that hold the
# same bytes.
SEP = object()
ROW_END = object()


class PastEnd(Exception):
    """A read found no item left: only blanks, or nothing at all."""


class RunEnds(Exception):
    """A failure that ends the run with exit status 1."""


# --- text operations (positions count from 1) ---------------------------

def find(text, pattern):
    if not text:
        return 0
    at = text.find(pattern)
    return at + 1


def middle(text, start, count):
    if count < 0 or start < 1:
        raise RunEnds("middle part with a negative count")
    if start > len(text) or count == 0:
        return b""
    return text[start - 1:start - 1 + count]


def right(text, n):
    return text if n >= len(text) else text[len(text) - n:]


def trim_left(text):
    return text.lstrip(b" ")


def trim_right(text):
    return text.rstrip(b" ")


# --- the item reader -------------------------------------------------------

def with_unix_line_ends_read(data):
    """The data as it is read: when its first line end (CR or LF) is a lone
    LF, each of its line ends (LF, CR LF, a lone CR) becomes CR LF."""
    first = re.search(rb"[\r\n]", data)
    if first is None or first.group() == b"\r":
        return data
    return re.sub(rb"\r\n|\r|\n", b"\r\n", data)


def as_text(data):
    """The bytes of a file as text: without a UTF-8 byte-order mark at its
    start; after a UTF-16 one (FF FE little-endian, FE FF big-endian), its
    text in UTF-8, with U+FFFD for each unpaired surrogate and for a lone
    last byte; any other file as it is."""
    if data.startswith(b"\xef\xbb\xbf"):
        return data[3:]
    if data[:2] == b"\xff\xfe":
        codec = "utf-16-le"
    elif data[:2] == b"\xfe\xff":
        codec = "utf-16-be"
    else:
        return data
    body = data[2:]
    odd = len(body) % 2
    text = body[:len(body) - odd].decode(codec, "surrogatepass")
    # Surrogate pairs are joined by the codec; what is left are unpaired.
    text = re.sub("[\ud800-\udfff]", "\ufffd", text)
    return (text + "\ufffd" * odd).encode("utf-8")


class LogData:
    """One input file: its text (as_text()) up to the first byte 26, read
    forward."""

    def __init__(self, data):
        data = as_text(data)
        cut = data.find(bytes([END_OF_TEXT]))
        self.data = with_unix_line_ends_read(data if cut < 0 else data[:cut])
        self.pos = 0

    def at_end(self):
        return self.pos >= len(self.data)

    def read_item(self):
        d, n, p = self.data, len(self.data), self.pos
        while p < n and d[p] == BLANK:
            p += 1
        if p >= n:
            self.pos = p
            raise PastEnd()
        if d[p] == QUOTE:
            return self._quoted(p + 1)
        return self._plain(p)

    def _quoted(self, p):
        d, n = self.data, len(self.data)
        close = d.find(b'"', p)
        if close < 0:
            self.pos = n
            return d[p:]
        item = d[p:close]
        p = close + 1
        while p < n and d[p] == BLANK:
            p += 1
        if p < n and d[p] == COMMA:
            p += 1
        elif p < n and d[p] == CR:
            p += 1
            if p < n and d[p] == LF:
                p += 1
        self.pos = p
        return item

    def _plain(self, p):
        d, n = self.data, len(self.data)
        kept = bytearray()
        before = None  # the byte before this one, inside the item
        while p < n:
            c = d[p]
            p += 1
            if c == COMMA:
                break
            if c == CR:
                if before == LF:
                    before = c
                    continue  # dropped; the item goes on
                if p < n and d[p] == LF:
                    p += 1
                break
            if c != LF and c != NUL:
                kept.append(c)
            before = c
        self.pos = p
        start = 0
        while start < len(kept) and kept[start] in (BLANK, TAB, LF):
            start += 1
        return bytes(kept[start:]).rstrip(b" ")


# --- server names and the log table ---------------------------------------

def server_name(header):
    q = find(header, b" in tree")
    name = middle(header, 22, q - 23)  # fails for q < 23, q = 0 included
    if name[:1] == b".":
        name = name[1:]
    return name


def discover(logs):
    """The log table: (server name, log name) per listed log, in order."""
    table = []
    for file_name in sorted(logs, key=lambda name: name.upper().encode()):
        log_name = file_name[:-4].upper() + ".obt"
        data = LogData(logs[file_name])
        while True:
            try:
                item = data.read_item()
            except PastEnd:
                raise RunEnds(log_name + ": no header item")
            if find(item, b"Log file"):
                table.append((server_name(item), log_name, file_name))
                break
    return table


# --- the report --------------------------------------------------------------

def cell(text):
    """A whole cell as the report writes it: quoted when it would break
    columns."""
    if any(c in text for c in b',"\r\n'):
        return b'"' + text.replace(b'"', b'""') + b'"'
    return text


class Cells:
    """The report's bytes as cells: a cell is everything written between two
    separators (a comma or a line end), whatever pieces built it."""

    def __init__(self, heading):
        self.out = bytearray(heading)
        self.open = bytearray()  # the open cell, as its pieces came

    def piece(self, text):
        self.open += text

    def comma(self):
        self.out += cell(bytes(self.open)) + b","
        self.open = bytearray()

    def line_end(self):
        self.out += cell(bytes(self.open)) + LINE_END
        self.open = bytearray()

    def finished(self):
        """Everything written, the open cell as it stands."""
        return bytes(self.out) + cell(bytes(self.open))


class Report:
    def __init__(self):
        self.cells = Cells(HEADING + LINE_END)
        self.name = self.old_name = self.type = b""
        self.server = self.flags = self.entry_id = b""
        self.after_type = 0  # the row state flag

    def next_item(self, data):
        try:
            return data.read_item()
        except PastEnd:
            raise RunEnds("an item is missing")

    def extract(self, item, data):
        holds_name = find(item, b"DN:")
        holds_old_name = find(item, b"RDN:")
        length = len(item)
        if holds_name and not holds_old_name:
            self.name = middle(item, 5, length - 4)
        if holds_old_name:
            self.old_name = middle(item, 6, length - 5)
        if find(item, b"Type = "):
            k = length
            while item[k - 1] != BLANK:
                k -= 1
            self.type = middle(item, k + 1, length - k)
            if trim_right(self.type) == b">>>":
                self.type = b"Bad Message"
        if find(item, b"ServerID"):
            item = self.next_item(data)
            self.server = item
        if find(item, b"Flags"):
            self.flags = trim_right(trim_left(middle(item, 13, 15)))
            if self.flags == b"":
                self.flags = b"Issued"
        if find(item, b"EID:"):
            self.entry_id = middle(item, 6, 8)
        return item

    def write(self, fragment):
        """Writes a fragment: its separators (SEP, ROW_END) end cells, its
        texts are pieces of the open cell."""
        for part in fragment:
            if part is SEP:
                self.cells.comma()
            elif part is ROW_END:
                self.cells.line_end()
            else:
                self.cells.piece(part)

    def handle_item(self, data, server):
        w = self.write
        item = self.extract(self.next_item(data), data)
        if find(item, b"Found obituary"):
            w([ROW_END])
            self.after_type = 0
        if find(item, b"XREF"):
            n = self.next_item(data)
            w([ROW_END, b"XREF", middle(n, 3, len(n)), SEP, server, SEP,
               b"EID:", right(item, 8), SEP, SEP, SEP, SEP,
               middle(item, 7, 4)])
        if self.name:
            w([b"Obit: ", self.name, SEP, server, SEP, b"EID:",
               self.entry_id, SEP])
            self.entry_id = self.name = b""
        if self.old_name:
            w([b"NEW_RDN", SEP, b"Old Obj Name: ", self.old_name, SEP])
            self.old_name = b""
        if self.type:
            w([self.type, SEP])
            self.type = b""
            self.after_type = 1
        if self.flags:
            w([trim_left(self.flags), SEP])
            self.flags = b""
            self.after_type = 0
        if self.server:
            if self.after_type == 0:
                w([SEP])
            w([self.server])
            self.server = b""
        if find(item, b"MoveObit"):
            destination = middle(item, 10, 20)
            moved_to = self.next_item(data)
            w([SEP, b"Moved To: ", moved_to, SEP, destination])


def run(logs):
    """(exit status, OBITS.CSV bytes or None) of `dalven /R` over `logs`,
    a dict of file name -> bytes holding the folder's .obt files."""
    try:
        table = discover(logs)
    except RunEnds:
        return 1, None
    if not table:
        return 0, None  # "No files with extension .OBT were found."
    report = Report()
    try:
        for server, _, file_name in table:
            data = LogData(logs[file_name])
            while not data.at_end():
                report.handle_item(data, server)
    except RunEnds:
        return 1, report.cells.finished()
    return 0, report.cells.finished()


def logs_of_folder(folder):
    logs = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if name.lower().endswith(".obt") and os.path.isfile(path):
            with open(path, "rb") as f:
                logs[name] = f.read()
    return logs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--output", help="write OBITS.CSV here")
    args = parser.parse_args()
    status, report = run(logs_of_folder(args.folder))
    if report is not None:
        if args.output:
            with open(args.output, "wb") as f:
                f.write(report)
        else:
            sys.stdout.buffer.write(report)
    return status


if __name__ == "__main__":
    sys.exit(main())
