"""Working the archive through the built program: what lands in archivio.txt,
byte for byte, right after each click."""
import os
import signal
import subprocess
import unittest

import pyatspi

from tabulo_driver import LUCA, MARIO, TabuloTestCase, is_enabled, stop_process, wait_for

NICCOLO = ["Niccolò", "D'Amato", "2", "C", "1/10/2007"]
NICCOLO_LINE = "D'Amato\tNiccolò\t2\tC\t1/10/2007\n".encode("utf-8")


class ArchiveTest(TabuloTestCase):
    def test_a_day_of_work_from_create_to_quit(self):
        tabulo = self.start()
        self.create(tabulo)
        self.assertEqual(tabulo.archive(), b"")
        item = tabulo.find(pyatspi.ROLE_MENU_ITEM, "Crea Archivio")
        self.assertFalse(is_enabled(item), "Crea Archivio retires itself")
        self.assertEqual(tabulo.values(), ["", "", "", "", "GG/M/AAAA"])

        self.insert(tabulo, MARIO[0], MARIO[1])
        self.insert(tabulo, NICCOLO, MARIO[1] + NICCOLO_LINE)
        self.insert(tabulo, ["", "", "", "", ""], MARIO[1] + NICCOLO_LINE + b"\t\t\t\t\n")
        written = tabulo.archive()

        # Visualizza DAti with a record in the form: the click after it is
        # handled only once it has been (a box it opened would block it), and
        # the record is neither saved nor cleared by it.
        tabulo.fill(MARIO[0])
        tabulo.click_button("Visualizza DAti")
        tabulo.click_button("Annulla")
        wait_for(lambda: tabulo.values() == [""] * 5, 5, "Annulla after Visualizza DAti")
        self.assertTrue(tabulo.no_alert())
        self.assertEqual(tabulo.archive(), written)

        tabulo.click_button("Fine")
        tabulo.fill(MARIO[0])
        tabulo.click_button("Inserisci")
        caption, texts, box = tabulo.alert()
        self.assertEqual(caption, "Attenzione")
        self.assertIn('L\'archivio è stato chiuso con "Fine": il record non è stato salvato. '
                      'Per un nuovo archivio, avviare di nuovo Tabulo.', texts)
        tabulo.dismiss(box)
        self.assertEqual(tabulo.values(), MARIO[0], "the form keeps the record")
        self.assertEqual(tabulo.archive(), written)

        tabulo.choose("File", "Quit")
        self.assertEqual(tabulo.wait(), 0)
        self.assertEqual(tabulo.archive(), written)

    def test_insert_before_create_writes_nothing_and_says_why(self):
        tabulo = self.start()
        tabulo.click_button("Inserisci")
        caption, texts, box = tabulo.alert()
        self.assertEqual(caption, "Attenzione")
        self.assertIn('Nessun archivio aperto: scegliere "Crea Archivio" dal menu File.', texts)
        tabulo.dismiss(box)
        self.assertEqual(tabulo.values(), ["", "", "", "", "GG/M/AAAA"])
        self.assertEqual(os.listdir(self.dir), [])

    def test_every_saved_record_survives_kill_9(self):
        tabulo = self.start()
        self.create(tabulo)
        expected = b""
        for number in range(4):
            record = ["Nome%d" % number, "Cognome", "1", "A", "1/1/2010"]
            expected += ("Cognome\tNome%d\t1\tA\t1/1/2010\n" % number).encode()
            self.insert(tabulo, record, expected)
        tabulo.kill()
        self.assertEqual(tabulo.archive(), expected)

    def test_quit_with_an_open_archive_keeps_the_lines(self):
        tabulo = self.start()
        self.create(tabulo)
        self.insert(tabulo, MARIO[0], MARIO[1])
        tabulo.choose("File", "Quit")
        self.assertEqual(tabulo.wait(), 0)
        self.assertEqual(tabulo.archive(), MARIO[1])

    def test_closing_the_window_with_an_open_archive_keeps_the_lines(self):
        tabulo = self.start()
        self.create(tabulo)
        self.insert(tabulo, MARIO[0], MARIO[1])
        self.assertEqual(tabulo.close(), 0)
        self.assertEqual(tabulo.archive(), MARIO[1])

    def test_an_earlier_archive_is_kept_under_a_dated_name(self):
        with open(os.path.join(self.dir, "archivio.txt"), "wb") as earlier:
            earlier.write(MARIO[1])
        tabulo = self.start()
        self.create(tabulo)
        self.assertEqual(tabulo.archive(), b"")
        kept = [n for n in os.listdir(self.dir) if n not in ("archivio.txt", ".~lock.archivio.txt#")]
        self.assertEqual(len(kept), 1, kept)
        self.assertRegex(kept[0], r"^archivio-\d{8}-\d{6}\.txt$")
        self.assertEqual(tabulo.archive(kept[0]), MARIO[1])

    def test_a_directory_in_the_way_is_reported_and_create_can_be_retried(self):
        os.mkdir(os.path.join(self.dir, "archivio.txt"))
        tabulo = self.start()
        tabulo.choose("File", "Crea Archivio")
        caption, texts, box = tabulo.alert()
        self.assertEqual(caption, "Errore")
        path = os.path.join(os.path.realpath(self.dir), "archivio.txt")
        self.assertIn("Impossibile creare l'archivio %s: al suo posto c'è una cartella." % path, texts)
        tabulo.dismiss(box)
        self.assertFalse(is_enabled(tabulo.field("Nome")))

        os.rmdir(os.path.join(self.dir, "archivio.txt"))
        self.create(tabulo)
        self.insert(tabulo, MARIO[0], MARIO[1])


class SessionEndTest(TabuloTestCase):
    """A shutdown or a logout ends the program without Quit: the archive is
    closed all the same, its lock file gone and every record in it."""

    def work_then_end(self, end):
        tabulo = self.start()
        self.create(tabulo)
        self.insert(tabulo, MARIO[0], MARIO[1])
        self.insert(tabulo, LUCA[0], MARIO[1] + LUCA[1])
        self.assertIn(".~lock.archivio.txt#", os.listdir(self.dir))
        end(tabulo)
        status = tabulo.wait()
        self.assertEqual(sorted(os.listdir(self.dir)), ["archivio.txt"], "the lock file is gone")
        self.assertEqual(tabulo.archive(), MARIO[1] + LUCA[1])
        os.remove(os.path.join(self.dir, "archivio.txt"))
        return status, tabulo.stderr

    def test_a_signal_closes_the_archive_as_quit_does(self):
        # SIGTERM: a shutdown, systemd and GNOME's session; SIGHUP: the
        # terminal it runs in closed; SIGINT: Ctrl+C there.
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal.Signals(number).name):
                status, stderr = self.work_then_end(
                    lambda tabulo: tabulo.process.send_signal(number))
                self.assertEqual(status, -number, "ended by the signal, as a program is")
                self.assertEqual(stderr, b"", "nothing to say")

    def test_the_display_going_away_closes_the_archive(self):
        # A display of this test's own, ended as a logout ends it.
        read, write = os.pipe()
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp",
                                   "-screen", "0", "1280x1024x24"], pass_fds=(write,),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        self.addCleanup(stop_process, server)
        with os.fdopen(read) as number:
            display = ":" + number.readline().strip()
        previous = os.environ["DISPLAY"]
        os.environ["DISPLAY"] = display
        self.addCleanup(os.environ.__setitem__, "DISPLAY", previous)
        self.work_then_end(lambda tabulo: stop_process(server))


if __name__ == "__main__":
    unittest.main()
