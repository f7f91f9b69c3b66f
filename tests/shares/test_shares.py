"""The archive on a real network share, one kind per run (TABULO_SHARE_KIND,
set by with-shares.sh): sshfs to OpenSSH's sftp-server, and Samba's smbd
reached through gvfs and through smbnetfs. Tabulo works in the mounted folder;
what the server holds is read in the server's own folder."""
import datetime
import os
import pwd
import random
import re
import signal
import subprocess
import sys
import time
import unittest

import pyatspi

from share_case import ANNA, LAST_YEAR, LOCK, LUCA, MARIO, SHARE_KIND, ShareTestCase, wait_for
import shares
from shares import serving, tree_of
from tabulo_driver import Tabulo, alive, descendants, lock_line_fields

# How long a share that came back may take before an insert goes through:
# gvfs may keep the whole share broken for much longer, and then says so.
HEAL_SECONDS = {"sshfs": 20, "gvfs-smb": 30, "smbnetfs": 20}
CREA_RETRY_SECONDS = 30
# The archive's own account of the folder's share (tests/shares/share_facts.cpp).
SHARE_FACTS = os.environ.get("TABULO_SHARE_FACTS", "share_facts")
DATED = re.compile(r"archivio-\d{8}-\d{6}\.txt$")
# A file on this computer a box names: Tabulo's copy of the records.
LOCAL_PATH = re.compile(r"(/\S+\.txt)")


def measured(text):
    """What a client did, in the test's output."""
    sys.stderr.write("[%s] %s\n" % (SHARE_KIND, text))


def parse_lock(text):
    """The fields of a lock file's one line, unescaped; None if it is not one."""
    parsed = lock_line_fields(text)
    if parsed is None or parsed[1] or len(parsed[0]) != 5:
        return None
    return parsed[0]


class ShareTest(ShareTestCase):
    def wait_serving(self, since):
        """Before a retry, what its box asks to check: the network, here the
        server listening again. A share that needs longer refuses again."""
        wait_for(self.share.serving_again,
                 max(HEAL_SECONDS[self.KIND] - (time.monotonic() - since), 1),
                 "%s: the server to listen again" % self.KIND)

    def fine(self, tabulo):
        """Fine, and the box of an insert after it: the archive is closed."""
        tabulo.click_button("Fine")
        # Fine waits on the share like any call (Samba may hold the lock
        # file's removal a moment), and the form takes no click meanwhile:
        # the next insert comes once the status bar says it is done.
        bar = descendants(tabulo.frame, pyatspi.ROLE_STATUS_BAR)[0]
        wait_for(lambda: bar.name.startswith("Archivio chiuso"), 30, "Fine to close the archive")
        tabulo.fill(LUCA[0])
        tabulo.click_button("Inserisci")
        caption, message, box = self.box(tabulo)
        tabulo.dismiss(box)
        self.assertIn('chiuso con "Fine"', message)
        try:
            wait_for(lambda: LOCK not in self.server_files(), 5, "the lock file removed at Fine")
        except AssertionError:
            self.fail("%s: the lock file is still there after Fine: %r"
                      % (self.KIND, self.server_files()))

    def test_crea_over_last_years_archive_then_three_inserts_and_fine(self):
        self.put("archivio.txt", LAST_YEAR)
        tabulo = self.start()
        self.crea_ok(tabulo)
        saved = b""
        for record in (MARIO, LUCA, ANNA):
            saved += record[1]
            self.insert_on_server(tabulo, record, saved)

        self.fine(tabulo)
        files = self.server_files()
        self.assertEqual(files.pop("archivio.txt"), saved, self.KIND)
        self.assertEqual(len(files), 1, "%s: only last year's archive beside it: %s"
                         % (self.KIND, list(files)))
        kept, data = files.popitem()
        self.assertRegex(kept, DATED)
        self.assertEqual(data, LAST_YEAR, "%s: last year's archive kept byte for byte" % self.KIND)

    def test_server_stops_and_comes_back_and_the_record_is_saved_once(self):
        tabulo = self.start()
        self.crea_ok(tabulo)
        self.insert_on_server(tabulo, MARIO, MARIO[1])

        self.share.stop_server()
        tabulo.fill(LUCA[0])
        clicked = time.monotonic()
        tabulo.click_button("Inserisci")
        refused = self.outcome(tabulo, 40)
        self.assertIsNotNone(refused, "%s: an insert with the server stopped is confirmed"
                             % self.KIND)
        caption, message, box = refused
        measured("server stopped: box after %.1f s: %s: %s"
                 % (time.monotonic() - clicked, caption, message))
        tabulo.dismiss(box)
        self.assertEqual(caption, "Errore", message)
        self.assertEqual(tabulo.values(), LUCA[0], "the form keeps the record")
        self.assertEqual(self.on_server(), MARIO[1])

        self.share.start_server()
        back = time.monotonic()
        boxes = []
        while True:
            tabulo.click_button("Inserisci")
            refused = self.outcome(tabulo, 40)
            if refused is None:
                break
            caption, message, box = refused
            boxes.append(refused[:2])
            measured("retry %.1f s after the server is back: %s: %s"
                     % (time.monotonic() - back, caption, message))
            tabulo.dismiss(box)
            self.assertEqual(tabulo.values(), LUCA[0], "the form keeps the record")
            # Not a loss: the archive is still there, a later retry can save the record.
            self.assertEqual(caption, "Errore", message)
            if time.monotonic() - back > HEAL_SECONDS[self.KIND]:
                break
            self.wait_serving(back)

        if refused is not None:
            self.fail("%s: no retry saved the record within %d s of the server's return: %s"
                      % (self.KIND, HEAL_SECONDS[self.KIND], boxes[-1]))
        measured("saved %.1f s after the server is back, after %d refused retries"
                 % (time.monotonic() - back, len(boxes)))
        # Nobody connected the share again: the retry alone saved the record.
        self.assertEqual(self.on_server(), MARIO[1] + LUCA[1],
                         "%s: the retried record saved exactly once" % self.KIND)
        self.insert_on_server(tabulo, ANNA, MARIO[1] + LUCA[1] + ANNA[1])
        self.assertFalse(any(LUCA[1] in data for name, data in self.server_files().items()
                             if name != "archivio.txt"), "the record went to no other file")

    def hang_server(self):
        """Stops every process of the server, its connections left open: a
        NAS that hangs. Started again at the test's end at the latest."""
        pids = [each for pid in [self.share.server.pid] + serving(self.share.server_port)
                for each in tree_of(pid)]
        for pid in pids:
            os.kill(pid, signal.SIGSTOP)
        self.addCleanup(self.resume_server, pids)
        return pids

    @staticmethod
    def resume_server(pids):
        for pid in pids:
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass

    def test_a_hung_server_leaves_the_window_answering_and_the_end_ends_it(self):
        """The server's processes stopped with their connections open: the
        window answers while the insert waits and says what for; once the
        server goes on, the record is saved once. Then again, and SIGTERM
        ends the program within a couple of seconds."""
        tabulo = Tabulo(self.dir)
        self.addCleanup(tabulo.kill)
        self.crea_ok(tabulo)
        self.insert_on_server(tabulo, MARIO, MARIO[1])
        bar = descendants(tabulo.frame, pyatspi.ROLE_STATUS_BAR)[0]
        waiting = "In attesa della cartella condivisa "

        pids = self.hang_server()
        tabulo.fill(LUCA[0])
        clicked = time.monotonic()
        tabulo.click_button("Inserisci")
        wait_for(lambda: bar.name.startswith(waiting) or tabulo.values() == [""] * 5
                 or not tabulo.no_alert(), 10, "the status bar to say the window waits")
        measured("server hung: the status bar after %.1f s: %s"
                 % (time.monotonic() - clicked, bar.name))
        self.assertTrue(bar.name.startswith(waiting), "%s: %s" % (self.KIND, bar.name))
        asked = time.monotonic()
        self.assertEqual(tabulo.values(), LUCA[0])
        self.assertLess(time.monotonic() - asked, 0.5, "the form read while the insert waits")
        self.resume_server(pids)
        refused = self.outcome(tabulo, 40)
        if refused:
            caption, message, box = refused
            measured("server hung, then going on: %s: %s" % (caption, message))
            tabulo.dismiss(box)
            tabulo.click_button("Inserisci")
            self.assertIsNone(self.outcome(tabulo, 40), "the retry saves the record")
        self.assertEqual(self.on_server(), MARIO[1] + LUCA[1], "%s: once" % self.KIND)

        self.hang_server()
        tabulo.fill(ANNA[0])
        tabulo.click_button("Inserisci")
        wait_for(lambda: bar.name.startswith(waiting), 10, "the window to wait again")
        tabulo.process.send_signal(signal.SIGTERM)
        sent = time.monotonic()
        wait_for(lambda: not alive(tabulo.process.pid), 5, "the program to end")
        measured("server hung: SIGTERM ended the main thread after %.1f s"
                 % (time.monotonic() - sent))
        self.assertLess(time.monotonic() - sent, 2.5, "ended within a couple of seconds")

    def test_a_morning_of_faults_saves_every_record_once_and_in_order(self):
        """A dozen records, the server stopped or every connection cut before
        or during some of the inserts: each record is on the server exactly
        once, in order, by the time the form clears, and a refused one stays
        in the form until a retry saves it. Two seeds that once found faults,
        and one new each run."""
        if "TABULO_FAULT_SEED" in os.environ:
            seeds = [int(os.environ["TABULO_FAULT_SEED"])]
        else:
            seeds = [7, 87375, time.time_ns() % 100000]
        for seed in seeds:
            with self.subTest(seed=seed):
                self.morning_of_faults(seed)

    def morning_of_faults(self, seed):
        measured("morning of faults: seed %d (TABULO_FAULT_SEED=%d repeats it)" % (seed, seed))
        tabulo = self.start()
        try:
            self.faults_through_a_morning(tabulo, random.Random(seed), seed)
        finally:
            # The next seed's Crea Archivio finds no window of this one's.
            tabulo.kill()

    def faults_through_a_morning(self, tabulo, rng, seed):
        self.crea_ok(tabulo)
        saved = b""
        for number in range(12):
            values = ["Alunno%d" % number, "Cognome%d" % number, str(number % 5 + 1), "A",
                      "1/1/2010"]
            line = ("\t".join([values[1], values[0]] + values[2:]) + "\n").encode()
            fault = rng.choice(["stop before", "cut before", "stop during", "cut during"]
                               if rng.random() < 0.3 else [None])
            tabulo.fill(values)
            if fault == "stop before":
                self.share.stop_server()
            elif fault == "cut before":
                self.share.cut_connections()
            tabulo.click_button("Inserisci")
            if fault == "stop during":
                self.share.stop_server()
            elif fault == "cut during":
                self.share.cut_connections()
            if fault and fault.startswith("stop"):
                self.share.start_server()
            started = time.monotonic()
            while True:
                refused = self.outcome(tabulo, 40)
                if refused is None:
                    break
                caption, message, box = refused
                measured("record %d, %s: refused after %.1f s: %s"
                         % (number, fault, time.monotonic() - started, message))
                tabulo.dismiss(box)
                self.assertEqual(caption, "Errore", "seed %d: %s" % (seed, message))
                self.assertEqual(tabulo.values(), values, "seed %d: the form keeps the record"
                                 % seed)
                self.assertLess(time.monotonic() - started, HEAL_SECONDS[self.KIND],
                                "seed %d: record %d (%s) never saved" % (seed, number, fault))
                self.wait_serving(started)
                tabulo.click_button("Inserisci")
            saved += line
            self.assertEqual(self.on_server(), saved,
                             "seed %d: record %d (%s): the server's archive as the form clears"
                             % (seed, number, fault))
        self.fine(tabulo)
        self.assertEqual(self.on_server(), saved, "seed %d" % seed)

    def refused_after(self, tabulo, change, pause):
        """Two records saved, `change` done on the server, and after `pause`
        seconds (a person typing the next record) a third insert: it is
        refused with a box, the form keeps it, and it went to no file on the
        server. Returns the box's text and the server's files."""
        self.insert_on_server(tabulo, MARIO, MARIO[1])
        self.insert_on_server(tabulo, LUCA, MARIO[1] + LUCA[1])
        change()
        time.sleep(pause)
        tabulo.fill(ANNA[0])
        tabulo.click_button("Inserisci")
        refused = self.outcome(tabulo)
        files = self.server_files()
        case = "%s, next insert %d s after" % (self.KIND, pause)
        self.assertIsNotNone(refused, "%s: the record was counted saved, and the server has %s"
                             % (case, files))
        caption, message, box = refused
        tabulo.dismiss(box)
        self.assertEqual(caption, "Attenzione", "%s: %s" % (case, message))
        self.assertEqual(tabulo.values(), ANNA[0], "%s: the form keeps the record" % case)
        self.assertFalse(any(ANNA[1] in data for data in files.values()),
                         "%s: the refused record went nowhere: %s" % (case, files))
        self.assert_names_the_saved_records(message, files, MARIO[1] + LUCA[1], case)
        return message, files

    def assert_names_the_saved_records(self, message, files, saved, case):
        """Every file the box names beside the archive holds the saved
        records, and at least one is named: on the server, or on this
        computer (Tabulo's own copy)."""
        named = {name: data for name, data in files.items()
                 if name in message and name != "archivio.txt"}
        for path in LOCAL_PATH.findall(message):
            if not path.startswith(self.dir) and os.path.isfile(path):
                with open(path, "rb") as f:
                    named[path] = f.read()
        self.assertTrue(named, "%s: the box names no file that holds the %d saved records: %s"
                        % (case, saved.count(b"\n"), message))
        for name, data in named.items():
            self.assertEqual(data, saved, "%s: %s, named by the box, holds the saved records"
                             % (case, name))

    def replaced_then_refused(self, pause):
        """A new file renamed over the archive on the server, as an editor or
        a sync tool saves: the next record, `pause` seconds later, is in no
        file, and the other program's file is left as it wrote it."""
        theirs = b"Verdi\tGiulia\t2\tC\t3/3/2007\n"
        server = self.share.server_dir

        def replace():
            with open(os.path.join(server, "archivio.txt.new"), "wb") as f:
                f.write(theirs)
            os.rename(os.path.join(server, "archivio.txt.new"),
                      os.path.join(server, "archivio.txt"))
        tabulo = self.start()
        self.crea_ok(tabulo)
        message, files = self.refused_after(tabulo, replace, pause)
        self.assertEqual(files.get("archivio.txt"), theirs,
                         "%s: the other program's file as it wrote it" % self.KIND)
        self.assertNotIn("come l'altro programma lo ha lasciato", message,
                         "%s: the box says the records are in a file that lacks them" % self.KIND)

    def test_archive_replaced_on_the_server_and_the_next_record_refused_at_once(self):
        self.replaced_then_refused(0)

    def test_archive_replaced_on_the_server_and_the_next_record_typed_seconds_later(self):
        self.replaced_then_refused(4)

    def test_archive_replaced_by_a_copy_of_itself_and_the_next_record_never_lost(self):
        """A byte-for-byte copy renamed over the archive on the server (an
        editor saving it unchanged, a sync tool putting its copy back): the
        next record is either in the file under the name, after the others,
        or refused with the saved records named; never counted elsewhere."""
        server = self.share.server_dir
        tabulo = self.start()
        self.crea_ok(tabulo)
        self.insert_on_server(tabulo, MARIO, MARIO[1])
        self.insert_on_server(tabulo, LUCA, MARIO[1] + LUCA[1])
        with open(os.path.join(server, "archivio.txt.new"), "wb") as f:
            f.write(MARIO[1] + LUCA[1])
        os.rename(os.path.join(server, "archivio.txt.new"), os.path.join(server, "archivio.txt"))
        tabulo.fill(ANNA[0])
        tabulo.click_button("Inserisci")
        refused = self.outcome(tabulo)
        files = self.server_files()
        if refused is None:
            measured("a copy of itself renamed over the archive: the record saved in the copy")
            self.assertEqual(files.get("archivio.txt"), MARIO[1] + LUCA[1] + ANNA[1],
                             "%s: a record counted saved is in the file under the name"
                             % self.KIND)
            return
        caption, message, box = refused
        measured("a copy of itself renamed over the archive: refused: %s" % message)
        tabulo.dismiss(box)
        self.assertEqual(tabulo.values(), ANNA[0], "the form keeps the record")
        self.assertEqual(files.get("archivio.txt"), MARIO[1] + LUCA[1])
        self.assert_names_the_saved_records(message, files, MARIO[1] + LUCA[1], self.KIND)

    def test_archive_removed_on_the_server_and_the_next_record_typed_seconds_later(self):
        tabulo = self.start()
        self.crea_ok(tabulo)
        message, files = self.refused_after(
            tabulo, lambda: os.remove(os.path.join(self.share.server_dir, "archivio.txt")), 4)
        self.assertIn("tolto dalla cartella condivisa", message)
        self.assertNotIn("archivio.txt", files, "%s: no new archive made by the insert: %s"
                         % (self.KIND, files))

    def test_archive_removed_on_the_server_then_a_new_one(self):
        tabulo = self.start()
        self.crea_ok(tabulo)
        message, files = self.refused_after(
            tabulo, lambda: os.remove(os.path.join(self.share.server_dir, "archivio.txt")), 0)
        self.assertIn("tolto dalla cartella condivisa", message)

        removed = time.monotonic()
        while True:
            refused = self.crea(tabulo)
            if refused is None:
                break
            caption, message, box = refused
            measured("Crea %.1f s after the removal: %s: %s"
                     % (time.monotonic() - removed, caption, message))
            tabulo.dismiss(box)
            self.assertIn("riprovare", message.lower(), "a refusal that a retry mends says so")
            self.assertLess(time.monotonic() - removed, CREA_RETRY_SECONDS,
                            "Crea Archivio still refused")
            # What the box asks to wait for: the share no longer shows the
            # file that was removed.
            wait_for(lambda: not os.path.exists(os.path.join(tabulo.cwd, "archivio.txt")),
                     CREA_RETRY_SECONDS - (time.monotonic() - removed),
                     "the share to stop showing the removed archive")
        measured("Crea worked %.1f s after the removal" % (time.monotonic() - removed))
        self.assertEqual(self.on_server(), b"", "a new empty archive on the server")
        self.assertEqual(tabulo.values(), ANNA[0])
        tabulo.click_button("Inserisci")
        self.assertIsNone(self.outcome(tabulo), "the record saved in the new archive")
        self.assertEqual(self.on_server(), ANNA[1])

    def test_what_the_share_can_tell_is_what_the_archive_takes_it_to(self):
        """The facts the archive's checks stand on, tried on the real server:
        a client that starts to tell differently fails here."""
        facts = dict(line.split("=") for line in subprocess.run(
            [SHARE_FACTS, self.dir], capture_output=True, text=True, check=True).stdout.split())
        ours, theirs = b"Rossi\tMario\t3\tB\t12/5/2006\n", b"Verdi\tAnna\t4\tC\t11/12/2006\n"
        self.assertEqual(len(ours), len(theirs))
        self.put("probe.txt", ours)
        client = os.path.join(self.dir, "probe.txt")
        with open(client, "rb") as f:
            before = os.fstat(f.fileno())
            self.assertEqual(f.read(), ours)
        # As an editor or a sync tool saves: a new file renamed over it.
        self.put("probe.new", theirs)
        os.rename(os.path.join(self.share.server_dir, "probe.new"),
                  os.path.join(self.share.server_dir, "probe.txt"))
        with open(client, "rb") as f:
            after = os.fstat(f.fileno())
            read = f.read()
        measured("a file renamed over another on the server: inode %d, then %d; size %d, "
                 "then %d; a fresh open reads %r" % (before.st_ino, after.st_ino,
                                                     before.st_size, after.st_size, read))
        if after.st_ino == before.st_ino:
            self.assertEqual(facts["knowsIdentity"], "0",
                             "%s: the new file shows the old one's inode number, and the "
                             "archive would take it for its own" % self.KIND)
        self.assertEqual(read, theirs, "%s: a fresh open reads what the server has, not this "
                         "computer's copy: the bytes are what tell the archive apart" % self.KIND)

        # The question after a write: a fresh open of the name, right after a
        # write and its sync through a file held open, finds the line at
        # the end; and where a file renamed over it meanwhile takes the next
        # write, the archive knows to ask before writing too.
        self.put("held.txt", b"")
        held = os.path.join(self.dir, "held.txt")
        # As the archive is opened: smbnetfs refuses a file opened to write only.
        fd = os.open(held, os.O_RDWR | os.O_APPEND)
        try:
            os.write(fd, ours)
            if facts["asksBehindTheWrite"] == "1":
                # The archive asks while the sync is still on its way.
                with open(held, "rb") as f:
                    self.assertEqual(f.read(), ours, "%s: a fresh open right after a write, "
                                     "before its sync, does not see it, and the archive would "
                                     "refuse a record it saved" % self.KIND)
            os.fsync(fd)
            with open(held, "rb") as f:
                self.assertEqual((os.fstat(f.fileno()).st_size, f.read()), (len(ours), ours),
                                 "%s: a fresh open right after the write sees it" % self.KIND)
            self.put("held.new", theirs)
            os.rename(os.path.join(self.share.server_dir, "held.new"),
                      os.path.join(self.share.server_dir, "held.txt"))
            try:
                os.write(fd, ours)
                os.fsync(fd)
            except OSError as error:
                measured("a write after a file was renamed over it: %s" % error)
        finally:
            try:
                os.close(fd)
            except OSError:
                pass
        landed = self.on_server("held.txt")
        measured("a write through a held file after another was renamed over its name: the "
                 "name holds %r" % landed)
        if landed != theirs:
            self.assertEqual(facts["writesByName"], "1",
                             "%s: a write reached the file renamed over the name, and the "
                             "archive would write there without asking first" % self.KIND)
        self.assertEqual(facts["gvfsFile"], "1" if self.KIND == "gvfs-smb" else "0",
                         "%s: whether the archive writes through gvfs's own file" % self.KIND)
        if facts["gvfsFile"] == "1":
            self.probe_gvfs_file(ours, theirs)

    def probe_gvfs_file(self, ours, theirs):
        """What the archive relies on through gvfs's own smb:// file: a stream
        held open writes to its file, whatever stands under the name later,
        and the server's file numbers tell the two apart."""
        from gi.repository import Gio
        attributes = "unix::inode,standard::size"
        self.put("gio.txt", b"")
        named = Gio.File.new_for_path(os.path.join(self.dir, "gio.txt"))
        self.assertEqual(named.get_uri_scheme(), "smb")
        stream = named.append_to(Gio.FileCreateFlags.NONE, None)
        held = stream.query_info(attributes, None).get_attribute_uint64("unix::inode")
        stream.write_all(ours, None)
        info = named.query_info(attributes, Gio.FileQueryInfoFlags.NONE, None)
        self.assertEqual((info.get_attribute_uint64("unix::inode"), info.get_size()),
                         (held, len(ours)), "%s: the name leads to the held file, with the write"
                         % self.KIND)
        self.put("gio.new", theirs + theirs)
        os.rename(os.path.join(self.share.server_dir, "gio.new"),
                  os.path.join(self.share.server_dir, "gio.txt"))
        stream.write_all(ours, None)
        info = named.query_info(attributes, Gio.FileQueryInfoFlags.NONE, None)
        stream.close(None)
        measured("gvfs's own file: held %d, then the name %d" % (
            held, info.get_attribute_uint64("unix::inode")))
        self.assertNotEqual(info.get_attribute_uint64("unix::inode"), held,
                            "%s: a file renamed over the name shows the held file's number"
                            % self.KIND)
        self.assertEqual(self.on_server("gio.txt"), theirs + theirs,
                         "%s: a held stream wrote to the file under the name" % self.KIND)

    def test_a_stale_lock_of_this_computer_is_taken_without_a_box(self):
        # As a Tabulo of this computer that was killed leaves it: an empty archive
        # and its lock file.
        account = pwd.getpwuid(os.getuid()).pw_name
        host = shares.host_name()
        yesterday = (datetime.datetime.now() - datetime.timedelta(days=1)).strftime("%d.%m.%Y")
        self.put(LOCK, ("Mario Rossi (Tabulo),%s,%s,%s 09:00,;"
                        % (account, host, yesterday)).encode())
        self.put("archivio.txt", b"")
        tabulo = self.start()
        started = datetime.datetime.now()
        self.crea_ok(tabulo)

        text = (self.on_server(LOCK) or b"").decode()
        entry = parse_lock(text)
        self.assertIsNotNone(entry, "%s: the lock file holds one entry: %r" % (self.KIND, text))
        self.assertEqual(entry[1:3], [account, host], text)
        since = datetime.datetime.strptime(entry[3], "%d.%m.%Y %H:%M")
        self.assertLess(abs((since - started).total_seconds()), 120,
                        "%s: the lock file names the new Tabulo's time: %r" % (self.KIND, text))
        self.insert_on_server(tabulo, MARIO, MARIO[1])
        self.fine(tabulo)
        self.assertEqual(self.server_files(), {"archivio.txt": MARIO[1]})


if __name__ == "__main__":
    unittest.main()
