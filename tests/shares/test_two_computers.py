"""Two office computers on one shared folder, one share kind per run
(TABULO_SHARE_KIND, set by with-shares.sh): two sshfs mounts of one server
folder, two smbnetfs mounts of one smbd share, each with a home of its own, or
two gvfs mounts of it, each with a D-Bus session and daemons of its own. The
second Tabulo, and a second Samba client, run under a host name of their own
(a UTS namespace). The lock file beside the archive keeps the second one out,
whatever the share does with fcntl locks; also when the second one has the
first one's host name, as PCs cloned from one image, and only its machine id
(bound over /etc/machine-id in a mount namespace) tells it apart. A second
Tabulo of the same computer through the second mount is refused as a window
of this computer."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

from share_case import LOCK, LUCA, MARIO, SHARE_KIND, ShareTestCase, is_enabled
import shares
import tabulo_driver

# Each kind's second computer: what its client is, for the output.
SECOND_CLIENT = {
    "sshfs": "a second sshfs to the same sftp-server",
    "smbnetfs": "a second smbnetfs, its own home and configuration, under " + shares.SECOND_HOST,
    "gvfs-smb": "a second gvfsd and gvfsd-fuse on a D-Bus session of their own, under "
                + shares.SECOND_HOST,
}


def measured(text):
    """What a client did, in the test's output."""
    sys.stderr.write("[two computers, %s] %s\n" % (SHARE_KIND, text))


class TwoComputersTest(ShareTestCase):
    COMPUTERS = 2

    def kind(self, text):
        return "%s: %s" % (self.KIND, text)

    def start_on_second_computer(self):
        program = shares.start_on_second_computer(self.computers[1], shares.SECOND_HOST)
        self.addCleanup(program.kill)
        seen = subprocess.run(["nsenter", "-t", str(program.process.pid), "-u", "hostname"],
                              capture_output=True, text=True, check=True).stdout.strip()
        self.assertEqual(seen, shares.SECOND_HOST, self.kind("the second Tabulo's host name"))
        return program

    def start_on_clone(self):
        handle, machine_id = tempfile.mkstemp(prefix="tabulo-machine-id-")
        self.addCleanup(os.remove, machine_id)
        with os.fdopen(handle, "w") as out:
            out.write("0123456789abcdef0123456789abcdef\n")
        program = shares.start_on_clone(self.computers[1], machine_id)
        self.addCleanup(program.kill)
        # Through the process's own root and mounts: nsenter would set the
        # root to the namespace's, outside a chroot the suite may run in.
        with open("/proc/%d/root/etc/machine-id" % program.process.pid) as seen_file:
            seen = seen_file.read().strip()
        self.assertEqual(seen, "0123456789abcdef0123456789abcdef",
                         self.kind("the clone's machine id"))
        return program

    def test_the_second_computer_is_refused_by_name_and_nothing_moves(self):
        self.refused_by_name_and_nothing_moves(self.start_on_second_computer)

    def test_a_computer_with_the_same_host_name_is_refused_too(self):
        self.refused_by_name_and_nothing_moves(self.start_on_clone)

    def test_a_second_mount_on_this_computer_is_refused_as_another_window(self):
        # One computer, two ways in (two clients of one share, as two
        # accounts have): the first one's fcntl locks are not seen through
        # the second mount, the process its lock file names is.
        first = self.start()
        self.crea_ok(first)
        self.insert_on_server(first, MARIO, MARIO[1])
        before = self.server_files()

        second = tabulo_driver.Tabulo(self.computers[1], ())
        self.addCleanup(second.kill)
        second.move_window(700, 0)
        refused = self.crea(second)
        self.assertIsNotNone(refused, self.kind("the second mount opened the archive too"))
        caption, message, box = refused
        measured("Crea Archivio through the second mount: %s: %s" % (caption, message))
        self.assertEqual(caption, "Archivio in uso", self.kind(message))
        for words in ("è aperto in Tabulo", "su questo computer",
                      "nella cartella non è stato cambiato nulla"):
            self.assertIn(words, message, self.kind("the second window's box"))
        self.assertNotIn("Prendi l'archivio", self.buttons(box),
                         self.kind("a live Tabulo of this computer is not offered to take over"))
        second.dismiss(box)

        self.assertEqual(self.server_files(), before, self.kind("nothing on the server changed"))
        self.assertFalse(is_enabled(second.field("Nome")),
                         self.kind("the second form stays locked"))
        self.insert_on_server(first, LUCA, MARIO[1] + LUCA[1])

    def refused_by_name_and_nothing_moves(self, start_second):
        self.assertIn(self.KIND, SECOND_CLIENT, self.kind("a kind with no second computer"))
        measured("%s; both mounted in %.1f s" % (SECOND_CLIENT[self.KIND], self.setup_seconds))
        first = self.start()
        self.crea_ok(first)
        self.insert_on_server(first, MARIO, MARIO[1])
        before = self.server_files()
        self.assertIn(LOCK, before, self.kind("the first computer's lock file on the server"))
        measured("the second mount lists %s" % sorted(os.listdir(self.computers[1])))

        second = start_second()
        second.move_window(700, 0)
        clicked = time.monotonic()
        refused = self.crea(second)
        self.assertIsNotNone(refused, self.kind("the second computer opened the archive too"))
        caption, message, box = refused
        measured("Crea Archivio on the second computer, box after %.1f s: %s: %s"
                 % (time.monotonic() - clicked, caption, message))
        self.assertEqual(caption, "Archivio in uso", self.kind(message))
        for words in ("è aperto in Tabulo", shares.host_name(),
                      "nella cartella non è stato cambiato nulla"):
            self.assertIn(words, message, self.kind("the second computer's question"))
        buttons = self.buttons(box)
        self.assertIn("Prendi l'archivio", buttons, self.kind(message))
        self.assertIn("Annulla", buttons, self.kind(message))
        second.click(buttons["Annulla"])
        tabulo_driver.wait_for(second.no_alert, 10, "the question to close")

        self.assertEqual(self.server_files(), before, self.kind("nothing on the server changed"))
        self.assertFalse(is_enabled(second.field("Nome")),
                         self.kind("the second form stays locked"))
        self.insert_on_server(first, LUCA, MARIO[1] + LUCA[1])
        self.assertEqual(set(self.server_files()), {"archivio.txt", LOCK},
                         self.kind("the server folder after the first's second record"))


if __name__ == "__main__":
    unittest.main()
