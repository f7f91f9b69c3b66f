"""The built program on a slow or failing disk: faultfs, run by with-fault-fs.sh,
holds the working folder. What has reached the disk is read from the folder
faultfs serves, not through the mount."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import pyatspi

from tabulo_driver import (LUCA, MARIO, Tabulo, TabuloTestCase, alive, descendants, is_enabled,
                           states, stop_process, wait_for)

MOUNT = os.environ.get("TABULO_FAULTFS_DIR")
BACKING = os.environ.get("TABULO_FAULTFS_BACKING")
CONTROL = os.environ.get("TABULO_FAULTFS_CONTROL")
FS_PID = os.environ.get("TABULO_FAULTFS_PID")

# ASCII only: xdotool types other letters by remapping a key for each, and a
# program held up by a sync reads them after the mapping is gone.
RECORDS = [
    MARIO,
    LUCA,
    (["Anna", "Bianchi", "5", "A", "30/1/2005"], b"Bianchi\tAnna\t5\tA\t30/1/2005\n"),
]
TYPED = "".join("\t".join(values) + "\n" for values, _ in RECORDS)
LINES = b"".join(line for _, line in RECORDS)
RESCUED = r"archivio-recuperato-\d{8}-\d{6}(-\d+)?\.txt"


class StorageTestCase(TabuloTestCase):
    def setUp(self):
        if not MOUNT:
            self.skipTest("run through tests/with-fault-fs.sh")
        super().setUp()
        self.dir = tempfile.mkdtemp(prefix="tabulo-blackbox-", dir=MOUNT)
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.disk = os.path.join(BACKING, os.path.basename(self.dir))
        self.addCleanup(self.faults, "")

    @staticmethod
    def faults(words):
        with open(CONTROL, "w") as control:
            control.write(words + "\n")

    def on_disk(self):
        path = os.path.join(self.disk, "archivio.txt")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as archive:
            return archive.read()


class SlowDiskTest(StorageTestCase):
    """Each sync takes 300 ms; keys typed meanwhile must still land in the form."""

    def check_typed_straight_on(self, tabulo, start_typing):
        self.faults("fsync-delay=300")
        start_typing()
        try:
            wait_for(lambda: self.on_disk() == LINES, 20, "the three records on disk")
        except AssertionError:
            self.assertEqual(self.on_disk(), LINES)
        wait_for(lambda: tabulo.values() == [""] * 5, 5, "the form cleared")

    def test_create_from_the_keyboard_then_type_at_once(self):
        tabulo = self.start()
        item = tabulo.find(pyatspi.ROLE_MENU_ITEM, "Crea Archivio")
        tabulo.key("alt+f")
        wait_for(lambda: states(item).contains(pyatspi.STATE_SELECTED), 5, "the File menu")
        # One xdotool call: Return on "Crea Archivio" and the records, no pause.
        self.check_typed_straight_on(tabulo, lambda: subprocess.run(
            ["xdotool", "key", "Return", "type", "--delay", "20", "--", TYPED], check=True))

    def test_create_with_the_mouse_then_type_at_once(self):
        tabulo = self.start()
        menu = tabulo.find(pyatspi.ROLE_MENU, "File")
        tabulo.click(menu)
        item = tabulo.find(pyatspi.ROLE_MENU_ITEM, "Crea Archivio", menu)
        wait_for(lambda: states(item).contains(pyatspi.STATE_SHOWING), 5, "the File menu")
        x, y = tabulo.centre(item)
        self.check_typed_straight_on(tabulo, lambda: subprocess.run(
            ["xdotool", "mousemove", str(x), str(y), "click", "1",
             "type", "--delay", "20", "--", TYPED], check=True))


class PowerCutTest(StorageTestCase):
    """One power cut, so one test: the file system dies with it."""

    def test_every_record_whose_form_cleared_survives_a_power_cut(self):
        # Where the saved records must be after the cut: in the archive, or,
        # when another program took it away, in the rescue copy.
        cases = [
            ("nothing else happens", None, r"archivio\.txt"),
            ("another program deletes the archive", self.delete, RESCUED),
            ("another program replaces the archive", self.replace, RESCUED),
        ]
        self.faults("powercut")
        for what, outside, _ in cases:
            with self.subTest(what):
                folder = os.path.join(self.dir, what.replace(" ", "-"))
                os.mkdir(folder)
                tabulo = Tabulo(folder)
                self.addCleanup(tabulo.kill)
                self.create(tabulo)
                for values, _ in RECORDS:
                    tabulo.fill(values)
                    tabulo.click_button("Inserisci")
                    wait_for(lambda: tabulo.values() == [""] * 5, 5, "the form to clear")
                if outside:
                    outside(os.path.join(folder, "archivio.txt"))
                    tabulo.fill(RECORDS[0][0])
                    tabulo.click_button("Inserisci")
                    caption, texts, box = tabulo.alert()
                    tabulo.dismiss(box)
                    self.assertIn("sono stati copiati in archivio-recuperato-", " ".join(texts))
                # The program dies first, the disk's memory with the cut below.
                tabulo.kill()
        os.kill(int(FS_PID), signal.SIGKILL)
        for what, _, where in cases:
            with self.subTest(what):
                disk = os.path.join(self.disk, what.replace(" ", "-"))
                found = sorted(name for name in os.listdir(disk) if re.fullmatch(where, name))
                self.assertEqual(len(found), 1, "%s in %s" % (where, os.listdir(disk)))
                with open(os.path.join(disk, found[0]), "rb") as saved:
                    self.assertEqual(saved.read(), LINES, found[0])

    @staticmethod
    def delete(path):
        os.remove(path)

    @staticmethod
    def replace(path):
        """As an editor saves: a new file renamed over the old one."""
        with open(path + "~", "w") as other:
            other.write("Verdi\tLuca\n")
        os.rename(path + "~", path)


class NetworkShareTest(StorageTestCase):
    """The folder is a network share: the file goes from the server, or a
    write's answer is lost."""


    def failed_insert(self, tabulo, values):
        """The form filled, Inserisci clicked: the box's caption and text."""
        tabulo.fill(values)
        tabulo.click_button("Inserisci")
        caption, texts, box = tabulo.alert()
        tabulo.dismiss(box)
        return caption, " ".join(texts)

    def test_archive_removed_on_the_server_then_a_new_one(self):
        tabulo = self.start()
        self.create(tabulo)
        self.insert(tabulo, MARIO[0], MARIO[1])
        self.faults("stale")
        os.remove(os.path.join(self.disk, "archivio.txt"))

        caption, message = self.failed_insert(tabulo, LUCA[0])
        self.assertEqual(caption, "Attenzione")
        self.assertIn("tolto dalla cartella condivisa", message)
        # The open file no longer reads (NFS's ESTALE): copied from this
        # computer's copy of the records.
        self.assertIn("sono stati copiati in archivio-recuperato-", message)
        self.assertEqual(tabulo.values(), LUCA[0], "the form keeps the record")
        self.assertTrue(is_enabled(tabulo.find(pyatspi.ROLE_MENU_ITEM, "Crea Archivio")))

        self.faults("")
        self.create(tabulo)
        tabulo.click_button("Inserisci")
        wait_for(lambda: self.on_disk() == LUCA[1], 5, "the record in a new archive")
        # The new archive's lock file, the rescue copy, and no other file.
        listing = set(os.listdir(self.disk))
        rescued = [name for name in listing if re.fullmatch(RESCUED, name)]
        self.assertEqual(listing - set(rescued), {".~lock.archivio.txt#", "archivio.txt"})
        self.assertEqual(len(rescued), 1, listing)
        with open(os.path.join(self.disk, rescued[0]), "rb") as copy:
            self.assertEqual(copy.read(), MARIO[1])

    def test_typing_on_through_a_refusal_keeps_the_box_and_the_record(self):
        tabulo = self.start()
        self.create(tabulo)
        self.insert(tabulo, MARIO[0], MARIO[1])
        # Removed on the server, as sshfs shows it: the open file still reads.
        os.remove(os.path.join(self.disk, "archivio.txt"))
        tabulo.fill(LUCA[0])
        nome = tabulo.field("Nome")
        tabulo.click(nome)
        wait_for(lambda: states(nome).contains(pyatspi.STATE_FOCUSED), 5, "focus in Nome")
        tabulo.focus_window()
        # Enter, and the next record typed on at once; Space and Enter among it.
        subprocess.run(["xdotool", "key", "Return", "type", "--delay", "40", "--",
                        "Paola\tNeri \n"], check=True)
        caption, texts, _ = tabulo.alert()
        message = " ".join(texts)
        self.assertEqual(caption, "Attenzione", message)
        self.assertIn("tolto dalla cartella condivisa", message)
        self.assertIn("sono stati copiati in archivio-recuperato-", message)
        tabulo.answer_from_the_keyboard("Return")
        self.assertEqual(tabulo.values(), LUCA[0], "the form holds the refused record")
        self.assertTrue(tabulo.no_alert(), "a second box")

    def own_display(self):
        """An X display of the case's own, in DISPLAY until the test ends."""
        read, write = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp",
                                        "-screen", "0", "1280x1024x24"], pass_fds=(write,),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        self.addCleanup(stop_process, self.server)
        with os.fdopen(read) as number:
            display = ":" + number.readline().strip()
        self.addCleanup(os.environ.__setitem__, "DISPLAY", os.environ["DISPLAY"])
        os.environ["DISPLAY"] = display

    @staticmethod
    def windows_of(tabulo):
        screen, windows = tabulo._windows()
        screen.close()
        return windows

    def test_the_end_while_the_share_holds_an_insert(self):
        """A logout (SIGTERM), the close button or the display gone while
        the share holds an insert: the window answers meanwhile, and the program ends within a
        couple of seconds all the same, saying what is not known."""
        cases = [
            ("SIGTERM", lambda tabulo: tabulo.process.send_signal(signal.SIGTERM),
             -signal.SIGTERM),
            ("the close button", lambda tabulo: tabulo.request_close(), 1),
            # On a display of the case's own, ended as a logout ends it.
            ("the display going away", lambda tabulo: stop_process(self.server), 1),
        ]
        for what, end, status in cases:
            with self.subTest(what):
                folder = os.path.join(self.dir, what.replace(" ", "-"))
                os.mkdir(folder)
                if what == "the display going away":
                    self.own_display()
                tabulo = Tabulo(folder)
                self.addCleanup(tabulo.kill)
                # Before the kill: the kernel keeps a process whose call the
                # share holds until the share answers it.
                self.addCleanup(self.faults, "")
                self.create(tabulo)
                self.insert(tabulo, MARIO[0], MARIO[1])
                tabulo.fill(LUCA[0])
                self.faults("hold")
                tabulo.click_button("Inserisci")
                wait_for(lambda: os.path.exists(CONTROL + ".held"), 5,
                         "the insert held by the share")
                # The window answers while the insert waits, and says what
                # it waits for.
                bar = descendants(tabulo.frame, pyatspi.ROLE_STATUS_BAR)[0]
                wait_for(lambda: bar.name == "In attesa della cartella condivisa %s..." % folder,
                         5, "the status bar to say the window waits")
                asked = time.monotonic()
                self.assertEqual(tabulo.values(), LUCA[0])
                self.assertLess(time.monotonic() - asked, 0.5, "the form read meanwhile")

                end(tabulo)
                sent = time.monotonic()
                wait_for(lambda: not alive(tabulo.process.pid), 5, "the program to end")
                if what != "the display going away":
                    wait_for(lambda: not self.windows_of(tabulo), 5, "the window to go")
                self.assertLess(time.monotonic() - sent, 2.5, "ended within a couple of seconds")
                self.assertTrue(os.path.exists(CONTROL + ".held"), "ended while still held")

                self.faults("")
                self.assertEqual(tabulo.wait(10), status)
                self.assertIn("la cartella condivisa %s non risponde: l'ultimo record potrebbe "
                              "non essere salvato" % folder, tabulo.stderr.decode())
                disk = os.path.join(self.disk, os.path.basename(folder), "archivio.txt")
                with open(disk, "rb") as archive:
                    self.assertIn(archive.read(), (MARIO[1], MARIO[1] + LUCA[1]),
                                  "whole lines, none twice")

    def test_fine_after_an_unconfirmed_line_takes_it_back(self):
        tabulo = self.start()
        self.create(tabulo)
        self.insert(tabulo, MARIO[0], MARIO[1])
        # The line reaches the server, its answer does not, and neither
        # can it be taken back at once.
        self.faults("fail-after-write fail-truncate")
        caption, message = self.failed_insert(tabulo, LUCA[0])
        self.assertEqual(caption, "Errore")
        self.assertIn("copia non confermata", message)
        self.assertEqual(self.on_disk(), MARIO[1] + LUCA[1])

        self.faults("")
        tabulo.click_button("Fine")
        wait_for(lambda: self.on_disk() == MARIO[1], 5, "the line taken back")
        self.assertTrue(tabulo.no_alert())
        self.assertEqual(tabulo.close(), 0)
        self.assertEqual(self.on_disk(), MARIO[1])


if __name__ == "__main__":
    unittest.main()
