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


class CsvRoundTrip(unittest.TestCase):
    def check(self, records):
        output = run_formatter(records)
        self.assertEqual(output.count(b"\n"), len(records), "one line per record")
        csv.field_size_limit(sys.maxsize)
        rows = list(csv.reader(io.StringIO(output.decode("utf-8"), newline=""), dialect="excel-tab"))
        self.assertEqual(len(rows), len(records))
        for number, (record, row) in enumerate(zip(records, rows)):
            self.assertEqual(row, expected(record), "record %d: %r" % (number, record[:1]))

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
