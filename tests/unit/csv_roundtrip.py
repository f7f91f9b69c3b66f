"""Python's csv module (dialect excel-tab) must read every archive line back
as the five texts that were written, line breaks aside."""
import csv
import io
import random
import subprocess
import sys
import unittest

FORMAT_RECORD = sys.argv.pop(1) if len(sys.argv) > 1 else None

HARD_CASES = [
    ["", "", "", "", ""],
    ["Rossi", "Mario", "3", "B", "12/5/2006"],
    ["a\tb", "\t", "\t\t", "x\t", "\ty"],
    ['"start', 'mid"dle', 'end"', '"', '""'],
    ['"a\tb"', '\t"\t', '""""', 'a""b', '" "'],
    ["line\nbreak", "cr\rlf", "crlf\r\nx", "\n", "\r\n\r\n"],
    ["x" * 65536, "\t" * 100, '"' * 1000, "é" * 30000, ""],
    ["😀", "👩‍👩‍👧", "𝄞 music", "🇮🇹", "\U0010FFFD"],
    ["עברית", "العربية", "mixed עב abc", "\u200f", "\u202e"],
    ["e\u0301", "n\u0303o", "Zoë", "Đặng", "D'Amato"],
    [" lead", "trail ", "  ", "a,b;c", "'q'"],
]

ALPHABET = "ab Zé\t\"\n\r'😀ע\u0301,;" 


def expected(fields):
    return [f.replace("\r\n", " ").replace("\r", " ").replace("\n", " ") for f in fields]


def run_formatter(records):
    payload = bytearray()
    for record in records:
        for field in record:
            data = field.encode("utf-8")
            payload += b"%d\n" % len(data) + data
    done = subprocess.run([FORMAT_RECORD], input=bytes(payload), stdout=subprocess.PIPE, check=True)
    return done.stdout


def split_any(line, separators="\t,;"):
    """A spreadsheet's import with Tab, comma and semicolon all ticked: any of
    them separates fields outside quotes, "" inside quotes is one quote."""
    fields, field, quoted, i = [], "", False, 0
    while i < len(line):
        c = line[i]
        if quoted:
            if c == '"' and line[i + 1:i + 2] == '"':
                field += '"'
                i += 1
            elif c == '"':
                quoted = False
            else:
                field += c
        elif c == '"' and field == "":
            quoted = True
        elif c in separators:
            fields.append(field)
            field = ""
        else:
            field += c
        i += 1
    fields.append(field)
    return fields


class CsvRoundTrip(unittest.TestCase):
    def check(self, records):
        output = run_formatter(records)
        self.assertEqual(output.count(b"\n"), len(records), "one line per record")
        csv.field_size_limit(sys.maxsize)
        rows = list(csv.reader(io.StringIO(output.decode("utf-8"), newline=""), dialect="excel-tab"))
        self.assertEqual(len(rows), len(records))
        for number, (record, row) in enumerate(zip(records, rows)):
            self.assertEqual(row, expected(record), "record %d: %r" % (number, record[:1]))
        # No row shifts in a reader that also splits on commas and semicolons.
        for number, (record, line) in enumerate(zip(records, output.decode("utf-8").split("\n"))):
            self.assertEqual(split_any(line), expected(record),
                             "record %d, any separator: %r" % (number, record[:1]))

    def test_hard_cases(self):
        self.check(HARD_CASES)

    def test_random_records(self):
        rng = random.Random(20261216)
        records = [["".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, 12))) for _ in range(5)]
                   for _ in range(3000)]
        self.check(records)


if __name__ == "__main__":
    if not FORMAT_RECORD:
        sys.exit("usage: csv_roundtrip.py FORMAT_RECORD_BINARY")
    unittest.main()
