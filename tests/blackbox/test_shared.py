"""The archive shared with a second window and changed by other programs, with
real processes and real shell commands."""
import fcntl
import os
import subprocess
import unittest

import pyatspi

from tabulo_driver import TabuloTestCase, is_enabled, wait_for

MARIO = ["Mario", "Rossi", "3", "B", "12/5/2006"]
MARIO_LINE = b"Rossi\tMario\t3\tB\t12/5/2006\n"
LUCA = ["Luca", "Verdi", "5", "A", "1/2/2007"]
LUCA_LINE = b"Verdi\tLuca\t5\tA\t1/2/2007\n"
ANNA = ["Anna", "Bianchi", "1", "C", "3/3/2008"]
ANNA_LINE = b"Bianchi\tAnna\t1\tC\t3/3/2008\n"


class SharedArchiveTest(TabuloTestCase):
    def folder(self):
        """Every file of the folder with its bytes."""
        found = {}
        for name in os.listdir(self.dir):
            with open(os.path.join(self.dir, name), "rb") as f:
                found[name] = f.read()
        return found

    def locked(self, name):
        """Whether a program holds the file's lock (a record lock conflicts with it)."""
        with open(os.path.join(self.dir, name), "rb+") as f:
            try:
                fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                return True
            return False

    def create_enabled(self, tabulo):
        return is_enabled(tabulo.find(pyatspi.ROLE_MENU_ITEM, "Crea Archivio"))

    def test_a_second_window_cannot_take_the_archive_of_the_first(self):
        first = self.start()
        self.create(first)
        self.insert(first, MARIO, MARIO_LINE)

        second = self.start()
        second.move_window(700, 0)
        before = self.folder()
        second.choose("File", "Crea Archivio")
        caption, texts, box = second.alert()
        self.assertEqual(caption, "Archivio in uso")
        message = " ".join(texts)
        self.assertIn("è aperto in Tabulo da", message)
        self.assertIn("su questo computer", message)
        self.assertIn("nella cartella non è stato cambiato nulla", message)
        second.dismiss(box)
        self.assertEqual(self.folder(), before, "nothing in the folder changed")
        self.assertTrue(self.locked("archivio.txt"))
        self.assertTrue(self.create_enabled(second), "Crea Archivio can be retried")
        self.assertFalse(is_enabled(second.field("Nome")))

        self.insert(first, LUCA, MARIO_LINE + LUCA_LINE)
        first.click_button("Fine")
        wait_for(lambda: not self.locked("archivio.txt"), 5, "the first window to let go")

        self.create(second)
        files = self.folder()
        self.assertEqual(files.pop("archivio.txt"), b"")
        self.assertIn(b"(Tabulo),", files.pop(".~lock.archivio.txt#"), "the second one's lock")
        self.assertEqual(list(files.values()), [MARIO_LINE + LUCA_LINE],
                         "the first window's archive is kept aside whole")

    def test_outside_changes_are_reported_and_no_saved_record_is_lost(self):
        # What a colleague's shell, editor or clean-up does between two inserts.
        cases = [
            ("rm", "rm archivio.txt", "cancellato"),
            ("mv", "mv archivio.txt classe-3B.txt", "spostato"),
            ("an editor saves over it",
             "cp archivio.txt .archivio.swp && printf 'nota\\n' >> .archivio.swp && "
             "mv .archivio.swp archivio.txt", "sostituito"),
            ("an editor rewrites it in place",
             "content=$(cat archivio.txt) && printf '%s\\nnota\\n' \"$content\" > archivio.txt",
             "modificato"),
        ]
        saved = MARIO_LINE + LUCA_LINE
        root = self.dir
        for what, command, says in cases:
            with self.subTest(what):
                self.dir = os.path.join(root, what.replace(" ", "-"))
                os.mkdir(self.dir)
                tabulo = self.start()
                self.create(tabulo)
                self.insert(tabulo, MARIO, MARIO_LINE)
                self.insert(tabulo, LUCA, saved)
                subprocess.run(["sh", "-c", command], cwd=self.dir, check=True)

                tabulo.fill(ANNA)
                tabulo.click_button("Inserisci")
                caption, texts, box = tabulo.alert()
                message = " ".join(texts)
                tabulo.dismiss(box)
                self.assertEqual(caption, "Attenzione")
                self.assertIn(says, message)
                self.assertEqual(tabulo.values(), ANNA, "the form keeps the record")
                self.assertTrue(self.create_enabled(tabulo), "a new archive can be created")

                files = self.folder()
                # The box names a file of the folder that holds each saved record once.
                holders = [name for name in files if name in message and
                           all(files[name].count(line) == 1 for line in (MARIO_LINE, LUCA_LINE))]
                self.assertTrue(holders, (message, files))
                self.assertFalse(any(ANNA_LINE in data for data in files.values()),
                                 "the refused record went nowhere")

                self.create(tabulo)
                self.insert(tabulo, ANNA, ANNA_LINE)
                tabulo.kill()


if __name__ == "__main__":
    unittest.main()
