"""Two office computers on one shared folder: two sshfs mounts of one server
folder, the second Tabulo under a host name of its own (a UTS namespace). The
lock file beside the archive keeps the second one out, whatever the share
does with fcntl locks."""
import subprocess
import sys
import unittest

from share_case import LOCK, LUCA, MARIO, ShareTestCase, is_enabled
import shares
import tabulo_driver

SECOND_HOST = "pc2"


class TwoComputersTest(ShareTestCase):
    KIND = "sshfs"
    COMPUTERS = 2

    def start_on_second_computer(self):
        program = shares.start_on_second_computer(self.computers[1], SECOND_HOST)
        self.addCleanup(program.kill)
        seen = subprocess.run(["nsenter", "-t", str(program.process.pid), "-u", "hostname"],
                              capture_output=True, text=True, check=True).stdout.strip()
        self.assertEqual(seen, SECOND_HOST)
        return program

    def test_the_second_computer_is_refused_by_name_and_nothing_moves(self):
        first = self.start()
        self.crea_ok(first)
        self.insert_on_server(first, MARIO, MARIO[1])
        before = self.server_files()
        self.assertIn(LOCK, before, "the first computer's lock file on the server")

        second = self.start_on_second_computer()
        second.move_window(700, 0)
        refused = self.crea(second)
        self.assertIsNotNone(refused, "the second computer opened the archive too")
        caption, message, box = refused
        sys.stderr.write("[two computers] %s: %s\n" % (caption, message))
        for words in ("è aperto in Tabulo", shares.host_name(),
                      "nella cartella non è stato cambiato nulla"):
            self.assertIn(words, message)
        buttons = self.buttons(box)
        self.assertIn("Prendi l'archivio", buttons, message)
        self.assertIn("Annulla", buttons, message)
        second.click(buttons["Annulla"])
        tabulo_driver.wait_for(second.no_alert, 10, "the question to close")

        self.assertEqual(self.server_files(), before, "nothing on the server changed")
        self.assertFalse(is_enabled(second.field("Nome")), "the second form stays locked")
        self.insert_on_server(first, LUCA, MARIO[1] + LUCA[1])
        self.assertEqual(set(self.server_files()), {"archivio.txt", LOCK})


if __name__ == "__main__":
    unittest.main()
