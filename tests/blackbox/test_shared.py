"""The archive shared with a second window and changed by other programs, with
real processes and real shell commands."""
import os
import subprocess
import unittest

import pyatspi

from tabulo_driver import (LUCA, MARIO, TabuloTestCase, folder_contents, holds_lock, is_enabled,
                           wait_for)

ANNA = ["Anna", "Bianchi", "1", "C", "3/3/2008"]
ANNA_LINE = b"Bianchi\tAnna\t1\tC\t3/3/2008\n"


class SharedArchiveTest(TabuloTestCase):
    def create_enabled(self, tabulo):
        return is_enabled(tabulo.find(pyatspi.ROLE_MENU_ITEM, "Crea Archivio"))

    def test_a_second_window_cannot_take_the_archive_of_the_first(self):
        first = self.start()
        self.create(first)
        self.insert(first, MARIO[0], MARIO[1])

        second = self.start()
        second.move_window(700, 0)
        before = folder_contents(self.dir)
        second.choose("File", "Crea Archivio")
        caption, texts, box = second.alert()
        self.assertEqual(caption, "Archivio in uso")
        message = " ".join(texts)
        self.assertIn("è aperto in Tabulo da", message)
        self.assertIn("su questo computer", message)
        self.assertIn("nella cartella non è stato cambiato nulla", message)
        second.dismiss(box)
        self.assertEqual(folder_contents(self.dir), before, "nothing in the folder changed")
        self.assertTrue(holds_lock(os.path.join(self.dir, "archivio.txt")))
        self.assertTrue(self.create_enabled(second), "Crea Archivio can be retried")
        self.assertFalse(is_enabled(second.field("Nome")))

        self.insert(first, LUCA[0], MARIO[1] + LUCA[1])
        first.click_button("Fine")
        wait_for(lambda: not holds_lock(os.path.join(self.dir, "archivio.txt")), 5, "the first window to let go")

        self.create(second)
        files = folder_contents(self.dir)
        self.assertEqual(files.pop("archivio.txt"), b"")
        self.assertIn(b"(Tabulo),", files.pop(".~lock.archivio.txt#"), "the second one's lock")
        self.assertEqual(list(files.values()), [MARIO[1] + LUCA[1]],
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
        saved = MARIO[1] + LUCA[1]
        root = self.dir
        for what, command, says in cases:
            with self.subTest(what):
                self.dir = os.path.join(root, what.replace(" ", "-"))
                os.mkdir(self.dir)
                tabulo = self.start()
                self.create(tabulo)
                self.insert(tabulo, MARIO[0], MARIO[1])
                self.insert(tabulo, LUCA[0], saved)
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

                files = folder_contents(self.dir)
                # The box names a file of the folder that holds each saved record once.
                holders = [name for name in files if name in message and
                           all(files[name].count(line) == 1 for line in (MARIO[1], LUCA[1]))]
                self.assertTrue(holders, (message, files))
                self.assertFalse(any(ANNA_LINE in data for data in files.values()),
                                 "the refused record went nowhere")

                self.create(tabulo)
                self.insert(tabulo, ANNA, ANNA_LINE)
                tabulo.kill()


if __name__ == "__main__":
    unittest.main()
