"""The installed desktop entry started as GNOME Files and the dock start it:
`gio launch ENTRY [FOLDER]`, with the entry installed by `cmake --install`
into a scratch prefix whose data folder is in XDG_DATA_DIRS. Tabulo is found
by its installed binary, then on the accessibility bus; what it works in is
its /proc cwd. SambaFolderTest runs only inside tests/shares/with-shares.sh
gvfs-smb, with the test's own smbd mounted through gvfs."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "shares"))
sys.path.insert(0, os.path.join(HERE, "..", "blackbox"))

import pyatspi  # noqa: E402

import shares  # noqa: E402
import tabulo_driver  # noqa: E402
from tabulo_driver import descendants, is_enabled, wait_for  # noqa: E402

APP_ID = "it.tabulo.Tabulo"
BUILD = os.environ.get("TABULO_BUILD_DIR", "")
prefix = None


def setUpModule():
    global prefix
    if not BUILD:
        raise RuntimeError("TABULO_BUILD_DIR names the build to install")
    prefix = tempfile.mkdtemp(prefix="tabulo-entry-prefix-")
    subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)


def tearDownModule():
    if prefix:
        shutil.rmtree(prefix, True)


def entry():
    return os.path.join(prefix, "share", "applications", APP_ID + ".desktop")


def binary():
    return os.path.join(prefix, "bin", "tabulo")


class Process:
    """A Tabulo that GIO started, so not our child: what the driver asks of a
    Popen, answered from /proc, and ended by its id."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None

    def poll(self):
        return None if tabulo_driver.alive(self.pid) else 0

    def send_signal(self, sig):
        if tabulo_driver.alive(self.pid):
            os.kill(self.pid, sig)

    def communicate(self, timeout=None):
        wait_for(lambda: not tabulo_driver.alive(self.pid), timeout or 10, "tabulo to end")
        return b"", b""


class Launched(tabulo_driver.Tabulo):
    """Tabulo as `gio launch` starts it, found by its installed binary."""

    def __init__(self, home, launcher_dir, log, folder=None):
        self.cwd = None
        pyatspi.Registry.getDesktop(0)  # the accessibility bus first, as the driver does
        before = set(self.running())
        env = dict(os.environ, HOME=home, PATH=os.path.join(prefix, "bin") + ":" + os.environ["PATH"],
                   XDG_DATA_DIRS=os.path.join(prefix, "share") + ":/usr/share")
        command = ["gio", "launch", entry()] + ([folder] if folder else [])
        # Into a file: a pipe would stay open in Tabulo, which inherits it.
        subprocess.run(command, cwd=launcher_dir, env=env, stdin=subprocess.DEVNULL, stdout=log,
                       stderr=log, timeout=30, check=True)
        pid = wait_for(lambda: next(iter(set(self.running()) - before), None), 20,
                       "the installed tabulo to start")
        self.process = Process(pid)
        self.app = wait_for(self._find_app, 20, "tabulo on the accessibility bus")
        self.frame = wait_for(lambda: self._frames(), 10, "the main window")[0]
        wait_for(lambda: self.find(pyatspi.ROLE_PUSH_BUTTON, "Inserisci"), 10, "the form")

    @staticmethod
    def running():
        for entry_name in os.listdir("/proc"):
            if entry_name.isdigit():
                try:
                    if os.readlink("/proc/%s/exe" % entry_name) == binary():
                        yield int(entry_name)
                except OSError:
                    pass  # gone, or not ours to read

    def works_in(self):
        return os.readlink("/proc/%d/cwd" % self.process.pid)

    def status(self):
        bar = descendants(self.frame, pyatspi.ROLE_STATUS_BAR)
        return bar[0].name if bar else None


class EntryTestCase(tabulo_driver.TabuloTestCase):
    def setUp(self):
        super().setUp()
        # self.dir, fresh: a home, the launcher's own folder (a terminal's, or
        # the shell's), and room for the folders opened.
        self.home = os.path.join(self.dir, "home")
        self.launcher = os.path.join(self.dir, "launcher")
        os.mkdir(self.home)
        os.mkdir(self.launcher)
        self.log = open(os.path.join(self.dir, "gio.log"), "wb")
        self.addCleanup(self.log.close)

    def launch(self, folder=None):
        tabulo = Launched(self.home, self.launcher, self.log, folder)
        self.addCleanup(tabulo.kill)
        return tabulo

    def archives(self):
        """Every archive and lock file in the test's folders: home, the
        launcher's and those opened."""
        found = []
        for folder, _, names in os.walk(self.dir):
            found.extend(os.path.join(folder, name) for name in names
                         if name.startswith("archivio") or name.startswith(".~lock.archivio"))
        return sorted(found)

    def assert_runs_in(self, tabulo, folder):
        self.assertEqual(tabulo.works_in(), folder)
        self.assertEqual(tabulo.status(), "L'archivio sarà creato in " + folder,
                         "the status bar names the folder before Crea Archivio")


class LocalFolderTest(EntryTestCase):
    def test_gio_offers_the_entry_for_folders(self):
        env = dict(os.environ, PATH=os.path.join(prefix, "bin") + ":" + os.environ["PATH"],
                   XDG_DATA_DIRS=os.path.join(prefix, "share") + ":/usr/share")
        listed = subprocess.run(["gio", "mime", "inode/directory"], env=env, capture_output=True,
                                text=True, check=True).stdout
        registered = listed.split("Registered applications:")[-1].split("Recommended")[0]
        self.assertIn(APP_ID + ".desktop", registered.split(), listed)

    def test_no_folder_runs_in_the_home_folder(self):
        tabulo = self.launch()
        self.assert_runs_in(tabulo, self.home)

    def test_a_folder_with_spaces_and_accents_gets_the_archive_and_nothing_else_does(self):
        folder = os.path.join(self.home, "Scuola Media è", "Segreteria 2026 d'Istituto")
        os.makedirs(folder)
        tabulo = self.launch(folder)
        self.assert_runs_in(tabulo, folder)
        self.create(tabulo)
        self.assertEqual(self.archives(), [os.path.join(folder, name)
                                           for name in (".~lock.archivio.txt#", "archivio.txt")])

    def test_a_folder_that_does_not_exist_is_told_and_nothing_is_created(self):
        folder = os.path.join(self.home, "Segreteria 2025")
        tabulo = self.launch(folder)
        for when in ("at start", "at Crea Archivio"):
            caption, texts, box = tabulo.alert()
            message = " ".join(texts)
            self.assertEqual(caption, "Cartella non disponibile", when)
            self.assertIn(folder, message, when)
            self.assertIn("non esiste", message, when)
            tabulo.dismiss(box)
            self.assertFalse(is_enabled(tabulo.field("Nome")), when)
            self.assertEqual(self.archives(), [], when)
            if when == "at start":
                self.assertEqual(tabulo.status(), "Cartella non disponibile: " + folder)
                tabulo.choose("File", "Crea Archivio")
        self.assertFalse(os.path.exists(folder))
        self.assertEqual(os.listdir(self.launcher), [], "nothing where gio ran")


@unittest.skipUnless(os.environ.get("TABULO_SHARE_KIND") == "gvfs-smb",
                     "run by tests/shares/with-shares.sh gvfs-smb")
class SambaFolderTest(EntryTestCase):
    """A folder of a Samba share connected in Files: its smb:// address, as
    Files hands it over, and its gvfs path, as a dock or a terminal does."""

    def setUp(self):
        super().setUp()
        self.share = shares.new_share("gvfs-smb")
        self.addCleanup(self.share.close)
        self.mount = self.share.start()[0]

    def check_opened(self, opened):
        tabulo = self.launch(opened)
        self.assert_runs_in(tabulo, self.mount)
        self.create(tabulo)
        wait_for(lambda: "archivio.txt" in os.listdir(self.share.server_dir), 10,
                 "the archive on the server")
        self.assertEqual(self.archives(), [], "no archive on this computer's disk")

    def test_the_share_as_files_hands_it_over(self):
        self.check_opened(self.share.uri)

    def test_the_shares_gvfs_path(self):
        self.check_opened(self.mount)


if __name__ == "__main__":
    unittest.main()
