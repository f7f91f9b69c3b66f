"""The archive next to the real LibreOffice Calc: each one keeps the other out
of archivio.txt while it has it open, and names who has it.

Calc runs under the same X display and accessibility bus as Tabulo, with the
GTK 3 toolkit and a fresh profile of its own, and is driven through the bus.
Calc marks a document it edits with `.~lock.<name>#` beside it, one line
`Name,SysUser,Host,DD.MM.YYYY HH:MM,ProfileURL;`, and holds no fcntl lock on
the document itself."""
import contextlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import pyatspi
from gi.repository import GLib

from tabulo_driver import (MARIO, Tabulo, TabuloTestCase, descendants, folder_contents, holds_lock,
                           is_enabled, lock_line_fields, process_id, wait_for, xdotool)

ARCHIVE = "archivio.txt"
LOCK_FILE = ".~lock.archivio.txt#"
# Opens a text file as a spreadsheet without the Text Import dialog: TAB as
# separator (9), '"' as string delimiter (34), UTF-8 (76), from line 1.
CSV_FILTER = "Text - txt - csv (StarCalc):9,34,76,1"
GTK3_PLUGIN = "/usr/lib/libreoffice/program/libvclplug_gtk3lo.so"

LAST_YEAR = b"Verdi\tLuca\t5\tA\t3/4/2005\nNeri\tSara\t5\tA\t9/9/2005\n"
ANNA = ["Anna", "Bianchi", "1", "C", "3/3/2008"]
ANNA_LINE = b"Bianchi\tAnna\t1\tC\t3/3/2008\n"


def setUpModule():
    for tool in ("soffice", "xdotool"):
        if not shutil.which(tool):
            print("SKIPPED: %s is not installed" % tool)
            sys.exit(77)  # CTest's skip code
    if not os.path.exists(GTK3_PLUGIN):
        print("SKIPPED: LibreOffice's GTK 3 toolkit (libreoffice-gtk3) is not installed")
        sys.exit(77)


def lock_fields(line):
    """The fields of a lock file's line, up to its closing ';'."""
    parsed = lock_line_fields(line)
    if parsed is None:
        raise AssertionError("a lock file's line ends with ';': %r" % line)
    return parsed[0]


def read_lock_file(folder):
    """(Name, SysUser, Host, date, ProfileURL) of the folder's lock file, once whole."""
    path = os.path.join(folder, LOCK_FILE)

    def whole():
        try:
            with open(path, "rb") as lock:
                text = lock.read().decode("utf-8")
        except FileNotFoundError:
            return None
        return text if text.endswith(";") else None

    fields = lock_fields(wait_for(whole, 10, "a whole " + LOCK_FILE))
    if len(fields) != 5:
        raise AssertionError("a lock file's line has five fields: %r" % fields)
    return fields


def profile_settings(user):
    """Calc's settings for a fresh profile: no first-start dialogs, and the
    user's name (Tools > Options > User Data) when one is given."""
    items = [("org.openoffice.Office.Common/Misc", "ShowTipOfTheDay", "false"),
             ("org.openoffice.Office.Common/Misc", "FirstRun", "false"),
             ("org.openoffice.Setup/Office", "FirstStartWizardCompleted", "true"),
             ("org.openoffice.Setup/Product", "ooSetupLastVersion", "7.4")]
    for key, value in user.items():
        items.append(("org.openoffice.UserProfile/Data", key, value))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<oor:items xmlns:oor="http://openoffice.org/2001/registry" '
            'xmlns:xs="http://www.w3.org/2001/XMLSchema" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">\n'
            + "".join('<item oor:path="/%s"><prop oor:name="%s" oor:op="fuse">'
                      '<value>%s</value></prop></item>\n' % item for item in items)
            + "</oor:items>\n")


class Calc:
    """One LibreOffice Calc opening `document` in `folder`, with a profile
    of its own in a fresh HOME."""

    def __init__(self, folder, user=None, document=ARCHIVE):
        self.home = tempfile.mkdtemp(prefix="tabulo-calc-home-")
        profile = os.path.join(self.home, ".config", "libreoffice", "4", "user")
        os.makedirs(profile)
        with open(os.path.join(profile, "registrymodifications.xcu"), "w") as xcu:
            xcu.write(profile_settings(user or {}))
        # Its temporary folder too, which a killed Calc leaves behind.
        os.makedirs(os.path.join(self.home, "tmp"))
        env = dict(os.environ, HOME=self.home, TMPDIR=os.path.join(self.home, "tmp"),
                   SAL_USE_VCLPLUGIN="gtk3",
                   # Calc has no use for GNOME's virtual file systems here.
                   GIO_USE_VFS="local")
        # Either would keep Calc off the accessibility bus.
        env.pop("GTK_MODULES", None)
        env.pop("NO_AT_BRIDGE", None)
        self.started = time.monotonic()
        # A session of its own: the launcher (oosplash) and every soffice.bin
        # it starts (one more after a fresh profile's first start) are found
        # by it, and ended one by one.
        self.launcher = subprocess.Popen(
            ["soffice", "--norestore", "--nologo", "--infilter=" + CSV_FILTER, document],
            cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)

    def pids(self):
        """Every live process of Calc's session, the launcher last."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:
                continue  # gone meanwhile
            # After the command: state, parent, group, session.
            if int(fields[3]) == self.launcher.pid and fields[0] != "Z":
                found.append(int(entry))
        return sorted(found, key=lambda pid: pid == self.launcher.pid)

    def app(self):
        pids = self.pids()
        for app in pyatspi.Registry.getDesktop(0):
            pid = process_id(app)
            if pid in pids and pid != self.launcher.pid:
                return app
        return None

    def window(self, role, timeout=60):
        """Calc's first top-level window of `role` (or of one of the roles
        given), once it is there."""
        roles = role if isinstance(role, tuple) else (role,)

        def find():
            app = self.app()
            if app is None:
                return None
            try:
                return next((w for w in app if w is not None and w.getRole() in roles), None)
            except GLib.GError:
                return None  # a soffice.bin that ended meanwhile: its successor is looked for
        return wait_for(find, timeout, "Calc's %s" % " or ".join(str(r) for r in roles))

    def document_window(self, timeout=60):
        def find():
            frame = self.window(pyatspi.ROLE_FRAME, timeout)
            return frame if frame.name.startswith(ARCHIVE) else None
        return wait_for(find, timeout, "Calc's window for " + ARCHIVE)

    def pipes(self):
        """The single-instance pipes Calc's processes listen on: killed, it
        leaves them in /tmp."""
        sockets = set()
        for pid in self.pids():
            with contextlib.suppress(OSError):
                for fd in os.listdir("/proc/%d/fd" % pid):
                    sockets.add(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
        with open("/proc/net/unix") as table:
            rows = [line.split() for line in table.readlines()[1:]]
        return [row[7] for row in rows
                if len(row) > 7 and "socket:[%s]" % row[6] in sockets and "/OSL_PIPE_" in row[7]]

    def stop(self):
        """soffice.bin and its launcher ended by their ids, whatever state they
        are in, and their pipes removed."""
        pipes = self.pipes()
        deadline = time.monotonic() + 20
        while True:
            pids = self.pids()
            if not pids:
                break
            # soffice.bin first: the launcher waits for it, so it is not left
            # behind as a zombie, and then ends by itself.
            for pid in pids[:-1] if len(pids) > 1 else pids:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGKILL)
            if self.launcher.poll() is None:
                with contextlib.suppress(subprocess.TimeoutExpired):
                    self.launcher.wait(1)
            else:
                time.sleep(0.05)
            if time.monotonic() > deadline:
                raise AssertionError("Calc's processes outlived SIGKILL: %s" % pids)
        self.launcher.wait()
        for pipe in pipes:
            with contextlib.suppress(FileNotFoundError):
                os.remove(pipe)
        shutil.rmtree(self.home, True)


# Calc 7.4 asks in a message box (an alert); Calc 25.2 in a dialog of its own
# ("Document in Use"), whose texts are static texts.
QUESTION_ROLES = (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG)
TEXT_ROLES = (pyatspi.ROLE_LABEL, getattr(pyatspi, "ROLE_STATIC", pyatspi.ROLE_LABEL))
READ_ONLY_BUTTONS = ("Open Read-Only", "Open R/O")


def alert_texts(alert):
    return [text.name for text in descendants(alert)
            if text.name and text.getRole() in TEXT_ROLES]


def buttons(alert):
    return [button.name for button in descendants(alert, pyatspi.ROLE_PUSH_BUTTON)]


class TabuloBesideCalc(Tabulo):
    """Tabulo with Calc's window on the same screen and no window manager to
    raise the window that is clicked: its windows come on top first."""

    def click(self, accessible):
        screen, windows = self._mapped_windows()
        ids = [w.id for w in windows]  # bottom to top: their own order is kept
        screen.close()
        for window in ids:
            xdotool("windowraise", str(window))
        super().click(accessible)


class CalcTest(TabuloTestCase):
    def start_in(self, folder, stack):
        tabulo = TabuloBesideCalc(folder)
        stack.callback(tabulo.kill)
        return tabulo

    def start_calc(self, folder, stack, user=None):
        calc = Calc(folder, user)
        stack.callback(calc.stop)
        return calc

    def test_calc_editing_last_years_archive_keeps_crea_archivio_out(self):
        cases = [
            ("a Calc user with a name", {"givenname": "Anna", "sn": "Bianchi"}, "Anna Bianchi"),
            ("a Calc user without a name: the account", {}, ""),
        ]
        for case, user, name in cases:
            with self.subTest(case), contextlib.ExitStack() as stack:
                folder = tempfile.mkdtemp(prefix="tabulo-calc-")
                stack.callback(shutil.rmtree, folder, True)
                with open(os.path.join(folder, ARCHIVE), "wb") as archive:
                    archive.write(LAST_YEAR)

                calc = self.start_calc(folder, stack, user)
                wait_for(lambda: os.path.exists(os.path.join(folder, LOCK_FILE)), 60,
                         "Calc's " + LOCK_FILE)
                window = calc.document_window()
                print("%s: Calc's lock file after %.1f s" % (case, time.monotonic() - calc.started),
                      file=sys.stderr)
                self.assertNotIn("read-only", window.name, "Calc edits the archive")
                calc_name, calc_account, _, _, _ = read_lock_file(folder)
                self.assertEqual(calc_name, name, "Calc's profile names its user")
                who = calc_name or calc_account
                before = folder_contents(folder)

                tabulo = self.start_in(folder, stack)
                tabulo.choose("File", "Crea Archivio")
                caption, texts, box = tabulo.alert()
                said = "\n".join(texts)
                for part in (who, "LibreOffice", "nella cartella non è stato cambiato nulla"):
                    self.assertIn(part, said, "%s: the box says %r" % (case, said))
                self.assertEqual(folder_contents(folder), before, case + ": the folder as Calc left it")
                tabulo.dismiss(box)
                self.assertFalse(is_enabled(tabulo.field("Nome")), case + ": no archive open")

                tabulo.choose("File", "Quit")
                self.assertEqual(tabulo.wait(), 0)
                self.assertEqual(folder_contents(folder), before,
                                 case + ": Quit leaves Calc's lock file and the archive alone")

    def calc_asks_about_tabulos_archive(self, stack):
        """Tabulo with its archive open and one record saved, and Calc asked
        to open the archive: (tabulo, calc, Calc's question, its texts, its
        buttons, Tabulo's lock file entry)."""
        tabulo = self.start_in(self.dir, stack)
        self.create(tabulo)
        self.insert(tabulo, MARIO[0], MARIO[1])
        entry = read_lock_file(self.dir)
        name, _, _, since, _ = entry
        self.assertIn("(Tabulo)", name)
        self.assertRegex(since, r"^\d\d\.\d\d\.\d{4} \d\d:\d\d$")
        self.assertTrue(holds_lock(os.path.join(self.dir, ARCHIVE)))

        calc = self.start_calc(self.dir, stack)
        question = calc.window(QUESTION_ROLES)
        said = "\n".join(alert_texts(question))
        offered = buttons(question)
        print("Calc's question after %.1f s: %r, buttons %r"
              % (time.monotonic() - calc.started, said, offered), file=sys.stderr)
        self.assertIn("locked", said)
        self.assertIn(name, said, "Calc names Tabulo's user")
        return tabulo, calc, question, said, offered, entry

    def test_calc_opens_tabulos_archive_read_only_naming_its_user(self):
        with contextlib.ExitStack() as stack:
            tabulo, calc, question, _, offered, _ = self.calc_asks_about_tabulos_archive(stack)
            read_only = next((b for b in descendants(question, pyatspi.ROLE_PUSH_BUTTON)
                              if b.name in READ_ONLY_BUTTONS), None)
            self.assertIsNotNone(read_only, "Calc offers to open read-only: %r" % offered)
            read_only.queryAction().doAction(0)
            window = wait_for(lambda: "(read-only)" in calc.document_window().name and
                              calc.document_window(), 30, "Calc's read-only window")
            # "-" in Calc 7.4, an em dash in 25.2.
            self.assertTrue(window.name.startswith("archivio.txt (read-only) ") and
                            window.name.endswith(" LibreOffice Calc"), window.name)

            self.insert(tabulo, ANNA, MARIO[1] + ANNA_LINE)
            tabulo.click_button("Fine")
            wait_for(lambda: not os.path.exists(os.path.join(self.dir, LOCK_FILE)), 5,
                     "Fine to remove the lock file")
            self.assertEqual(sorted(os.listdir(self.dir)), [ARCHIVE])
            self.assertEqual(tabulo.archive(), MARIO[1] + ANNA_LINE)

    def test_calc_offers_no_open_that_ignores_tabulos_lock(self):
        """While Tabulo holds its fcntl lock, Calc can open the archive only
        read-only or as a copy: 7.4 shows no Open, 25.2 a greyed one. (Where
        Calc sees only the lock file, on another computer, it does offer
        one; Tabulo's next insert then finds its lock file taken.)"""
        with contextlib.ExitStack() as stack:
            tabulo, _, question, _, offered, _ = self.calc_asks_about_tabulos_archive(stack)
            anyway = [b for b in descendants(question, pyatspi.ROLE_PUSH_BUTTON)
                      if b.name == "Open" and is_enabled(b)]
            self.assertEqual(anyway, [], "Calc's choices: %r" % offered)
            self.assertTrue(set(READ_ONLY_BUTTONS) & set(offered), offered)
            # Tabulo goes on while Calc asks.
            self.insert(tabulo, ANNA, MARIO[1] + ANNA_LINE)

if __name__ == "__main__":
    unittest.main()
