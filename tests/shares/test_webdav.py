"""The archive on a WebDAV share, as a school cloud is reached: Apache's
mod_dav with a configuration of its own, mounted with davfs2 and through
gvfs (`gio mount dav://...`, as GNOME Files opens it). Both clients keep the
file on this computer and send it to the server only once it is closed, so
Crea Archivio says so before the first record, and the records are looked for
in the server's own folder after Fine. Run inside with-webdav.sh; every
process is ended by its id."""
import errno
import grp
import pwd
import os
import subprocess
import sys
import tempfile
import time
import unittest

import pyatspi

import shares  # first: it puts the black-box driver on the path
from shares import TMP, bus_name_owner, end, listening, tree_of, unmount
from tabulo_driver import LUCA, MARIO, TabuloTestCase, descendants, end_pids, is_enabled, wait_for

PORT = 8080  # the namespace's own
URL = "http://127.0.0.1:%d/dav/" % PORT
GVFS_URI = "dav://127.0.0.1:%d/dav/" % PORT
APACHE = "/usr/sbin/apache2"
MODULES = "/usr/lib/apache2/modules"
LOCK = ".~lock.archivio.txt#"
# davfs2 sends a closed file some seconds later (delay_upload, 10 s by default).
UPLOAD_SECONDS = 30
SECOND_HOST = "pc2"
ENGLISH = [os.strerror(code) for code in (
    errno.EIO, errno.EINVAL, errno.EBUSY, errno.EAGAIN, errno.ESTALE, errno.ENOTCONN,
    errno.ENOENT, errno.EPERM, errno.EACCES, errno.EOPNOTSUPP, errno.EXDEV)]


def measured(text):
    """What a client did, in the test's output."""
    sys.stderr.write("[webdav] %s\n" % text)


# -- processes ---------------------------------------------------------------
def end_activated_gvfsd():
    """A GTK program's first look at GIO has D-Bus start gvfsd in the
    session, with a gvfsd-fuse of its own: ended by its id, with its
    children, so the next test starts its own."""
    pid = bus_name_owner("org.gtk.vfs.Daemon")
    if pid is None:
        return
    pids = tree_of(pid)
    unmount(os.path.join(os.environ.get("XDG_RUNTIME_DIR", "/nonexistent"), "gvfs"))
    end_pids(pids, 3.0)
    wait_for(lambda: bus_name_owner("org.gtk.vfs.Daemon") is None, 10, "gvfsd to go")


# -- the server and its clients --------------------------------------------
class Server:
    """Apache in the foreground (a few processes: with one, -X, a client's
    kept-alive connection holds every other client off for seconds), serving `dir` with mod_dav
    at /dav, every file it keeps in `base`."""

    def __init__(self, base, log):
        self.base = os.path.join(base, "apache")
        self.dir = os.path.join(base, "server")
        self.log = log
        for path in (self.base, self.dir):
            os.mkdir(path)
            os.chown(path, *www_data())
        self.conf = os.path.join(self.base, "httpd.conf")
        with open(self.conf, "w") as conf:
            conf.write("""ServerRoot /etc/apache2
ServerName 127.0.0.1
Listen 127.0.0.1:{port}
User www-data
Group www-data
PidFile {base}/httpd.pid
DefaultRuntimeDir {base}
Mutex file:{base}
ErrorLog {base}/error.log
CustomLog {base}/access.log "%{{%T}}t.%{{msec_frac}}t %m %U %>s"
LoadModule mpm_prefork_module {modules}/mod_mpm_prefork.so
StartServers 2
MinSpareServers 1
MaxSpareServers 4
MaxRequestWorkers 8
LoadModule authz_core_module {modules}/mod_authz_core.so
LoadModule alias_module {modules}/mod_alias.so
LoadModule dav_module {modules}/mod_dav.so
LoadModule dav_fs_module {modules}/mod_dav_fs.so
DavLockDB {base}/davlock
Alias /dav {dir}
<Directory {dir}>
    Dav On
    Require all granted
</Directory>
""".format(port=PORT, base=self.base, dir=self.dir, modules=MODULES))
        self.process = None

    def start(self):
        # What /etc/apache2/envvars sets, pointing at this server's folder. A
        # session of its own: Apache ends its process group when it stops.
        env = dict(os.environ, LANG="C", APACHE_RUN_USER="www-data",
                   APACHE_RUN_GROUP="www-data", APACHE_RUN_DIR=self.base,
                   APACHE_PID_FILE=os.path.join(self.base, "httpd.pid"),
                   APACHE_LOCK_DIR=self.base, APACHE_LOG_DIR=self.base)
        self.process = subprocess.Popen([APACHE, "-f", self.conf, "-DFOREGROUND"],
                                        stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=self.log, env=env, start_new_session=True)
        wait_for(lambda: listening(PORT) or self.process.poll() is not None, 15, "apache2")
        if self.process.poll() is not None:
            raise RuntimeError("apache2 did not start: " + self.error_log())

    def stop(self):
        end(self.process)
        self.process = None

    def error_log(self):
        try:
            with open(os.path.join(self.base, "error.log")) as log:
                return log.read()[-2000:]
        except OSError:
            return ""

    def requests(self):
        """Apache's access log: what the clients asked, and when."""
        try:
            with open(os.path.join(self.base, "access.log")) as log:
                return log.read()
        except OSError:
            return ""

    def files(self):
        """Every file of the served folder with its bytes (mod_dav_fs keeps
        its properties in a .DAV folder there)."""
        found = {}
        for name in os.listdir(self.dir):
            path = os.path.join(self.dir, name)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    found[name] = f.read()
        return found


def www_data():
    entry = pwd.getpwnam("www-data")
    return entry.pw_uid, entry.pw_gid


class Davfs:
    """A davfs2 mount with a configuration, cache and secrets of its own, so
    it never asks for a password. buf_size 64: with the default 16 KiB,
    Linux 6.16 and later refuse davfs2 1.6's directory listings (EINVAL)."""

    NAME = "davfs2"

    def __init__(self, base, log, index=0):
        self.base = os.path.join(base, "davfs%d" % index)
        os.mkdir(self.base)
        self.path = os.path.join(self.base, "mnt")
        os.mkdir(self.path)
        cache = os.path.join(self.base, "cache")
        os.mkdir(cache)
        os.chown(cache, 0, grp_id("davfs2"))
        os.chmod(cache, 0o775)  # mount.davfs makes its folder there as davfs2
        secrets = os.path.join(self.base, "secrets")
        with open(os.open(secrets, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write('%s "" ""\n' % URL)
        self.conf = os.path.join(self.base, "davfs2.conf")
        with open(self.conf, "w") as conf:
            conf.write("cache_dir %s\nsecrets %s\nbuf_size 64\n" % (cache, secrets))
        self.log = log

    def mount(self):
        done = subprocess.run(["mount", "-t", "davfs", "-o", "conf=" + self.conf, URL, self.path],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=30)
        if done.returncode != 0:
            raise RuntimeError("davfs2 did not mount: " + done.stderr + done.stdout)
        return self.path

    def daemon(self):
        """mount.davfs's pid, from its pid file (with-webdav.sh gives this
        namespace a /run/mount.davfs of its own)."""
        name = self.path.strip("/").replace("/", "-") + ".pid"
        try:
            with open(os.path.join("/run/mount.davfs", name)) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return None

    def unmount(self):
        pid = self.daemon()
        if os.path.ismount(self.path):
            # umount.davfs waits for mount.davfs to send what it still holds.
            try:
                subprocess.run(["umount", self.path], stdin=subprocess.DEVNULL,
                               stdout=self.log, stderr=self.log, timeout=30)
            except subprocess.TimeoutExpired:
                subprocess.run(["umount", "-l", self.path], stderr=subprocess.DEVNULL)
        if pid is not None:
            end_pids([pid], 3.0)


def grp_id(name):
    return grp.getgrnam(name).gr_gid


class GvfsDav:
    """The share opened as GNOME Files opens it: gvfsd and gvfsd-fuse in the
    test's own D-Bus session, the folder under $XDG_RUNTIME_DIR/gvfs."""

    NAME = "gvfs"

    def __init__(self, base, log, index=0):
        assert index == 0, "one gvfs per D-Bus session"
        self.log = log
        self.fuse_dir = os.path.join(os.environ["XDG_RUNTIME_DIR"], "gvfs")
        self.daemon = self.fuse = None

    def mount(self):
        end_activated_gvfsd()
        self.daemon, self.fuse = shares.start_gvfs(self.fuse_dir, self.log)
        subprocess.run(["gio", "mount", GVFS_URI], stdin=subprocess.DEVNULL, stdout=self.log,
                       stderr=self.log, timeout=30, check=True)
        path = os.path.join(self.fuse_dir, "dav:host=127.0.0.1,port=%d,ssl=false,prefix=%%2Fdav"
                            % PORT)
        wait_for(lambda: os.path.isdir(path), 10, "the share under " + self.fuse_dir)
        return path

    def unmount(self):
        shares.stop_gvfs(self.daemon, self.fuse, self.fuse_dir, GVFS_URI, self.log)
        self.fuse = self.daemon = None


# -- the tests --------------------------------------------------------------
class WebdavCase(TabuloTestCase):
    CLIENT = None
    COMPUTERS = 1

    def setUp(self):
        if not TMP:
            self.fail("run through tests/shares/with-webdav.sh")
        super().setUp()
        # Last of all: the gvfsd a program of this test may have had started.
        self.addCleanup(end_activated_gvfsd)
        base = tempfile.mkdtemp(prefix=self.CLIENT.NAME + "-", dir=TMP)
        os.chmod(base, 0o755)
        self.log = open(os.path.join(base, "log"), "wb")
        self.addCleanup(self.log.close)
        self.server = Server(base, self.log)
        self.addCleanup(self.server.stop)
        self.server.start()
        self.computers = []
        for index in range(self.COMPUTERS):
            client = self.CLIENT(base, self.log, index)
            self.addCleanup(client.unmount)
            started = time.monotonic()
            self.computers.append(client.mount())
            measured("%s: mounted in %.1f s" % (self.CLIENT.NAME, time.monotonic() - started))
        self.dir = self.computers[0]
        self.addCleanup(self.show_requests)

    def show_requests(self):
        """What the client sent the server and when, but the listings."""
        asked = [line for line in self.server.requests().splitlines()
                 if line.split()[1:2] != ["PROPFIND"]]
        measured("%s: %s asked Apache:\n  %s"
                 % (self.id().split(".")[-1], self.CLIENT.NAME, "\n  ".join(asked)))

    def kind(self, text):
        return "%s: %s" % (self.CLIENT.NAME, text)

    # -- what Tabulo shows ---------------------------------------------------
    def box(self, tabulo, timeout=10):
        caption, texts, box = tabulo.alert(timeout)
        message = " ".join(texts)
        for english in ENGLISH:
            self.assertNotIn(english, message, self.kind("a box in the system's English"))
        return caption, message, box

    def buttons(self, box):
        return {button.name.replace("_", ""): button
                for button in descendants(box, pyatspi.ROLE_PUSH_BUTTON)}

    def answer(self, tabulo, box, label):
        buttons = self.buttons(box)
        self.assertIn(label, buttons, self.kind("the box's buttons: %s" % list(buttons)))
        tabulo.click(buttons[label])
        wait_for(tabulo.no_alert, 10, "the box to close")

    def webdav_question(self, tabulo):
        """Crea Archivio from the menu: the WebDAV question, left open."""
        tabulo.choose("File", "Crea Archivio")
        try:
            caption, message, box = self.box(tabulo, 15)
        except AssertionError:
            self.fail(self.kind("no question at Crea Archivio on a WebDAV folder (form %s)"
                                % ("unlocked" if is_enabled(tabulo.field("Nome")) else "locked")))
        self.assertEqual(caption, "Cartella WebDAV", self.kind(message))
        self.assertIn("solo quando viene chiuso", message, self.kind(message))
        self.assertEqual(set(self.buttons(box)), {"Continua", "Annulla"}, self.kind(message))
        return message, box

    def crea_on_webdav(self, tabulo, asked=None):
        """Crea Archivio, Continua: None once the form unlocks, else the
        refusal that follows, left open. `asked` is the question and its box
        when Crea Archivio was chosen already."""
        question, box = asked or self.webdav_question(tabulo)
        tabulo.click(self.buttons(box)["Continua"])

        def other_box():
            for window in tabulo.app:
                if window is not None and window.getRole() == pyatspi.ROLE_ALERT:
                    texts = [label.name for label in descendants(window, pyatspi.ROLE_LABEL)]
                    if " ".join(text for text in texts if text) != question:
                        return True
            return False

        def settled():
            if other_box():
                return "box"
            return "open" if tabulo.no_alert() and is_enabled(tabulo.field("Nome")) else None
        if wait_for(settled, 15, "Crea Archivio to open or refuse") == "open":
            return None
        return self.box(tabulo)

    def insert(self, tabulo, record):
        """The record typed and Inserisci clicked: the form clears with no box."""
        tabulo.fill(record[0])
        tabulo.click_button("Inserisci")

        def settled():
            if not tabulo.no_alert():
                return "box"
            return "saved" if tabulo.values() == [""] * 5 else None
        if wait_for(settled, 15, "the insert to be saved or refused") == "box":
            caption, message, box = self.box(tabulo)
            self.fail(self.kind("insert refused: %s: %s" % (caption, message)))

    def on_this_computer(self, directory):
        return [name for name in ("archivio.txt", LOCK)
                if os.path.lexists(os.path.join(directory, name))]

    def fine_and_upload(self, tabulo, expected):
        """Fine, then the server's folder, polled until it holds exactly
        `expected` as archivio.txt and nothing else: the seconds it took."""
        tabulo.click_button("Fine")
        closed = time.monotonic()
        try:
            wait_for(lambda: self.server.files() == {"archivio.txt": expected},
                     UPLOAD_SECONDS, "the archive on the server")
        except AssertionError:
            self.fail(self.kind("%d s after Fine the server holds %r, not the two lines"
                                % (UPLOAD_SECONDS, self.server.files())))
        return time.monotonic() - closed


class CreaWarnsThenFine:
    """Crea Archivio asks before anything is made; Annulla leaves the folder
    as it was; Continua, two inserts and Fine put exactly the two lines on
    the server."""

    def test_crea_asks_first_and_the_records_reach_the_server_after_fine(self):
        tabulo = self.start()
        message, box = self.webdav_question(tabulo)
        measured("%s: %s" % (self.CLIENT.NAME, message))
        self.assertEqual(self.on_this_computer(self.dir), [],
                         self.kind("made in the folder before the answer"))
        self.answer(tabulo, box, "Annulla")
        # Crea Archivio asks again: whatever Annulla would have done has been
        # done by the time the program answers a later command.
        asked = self.webdav_question(tabulo)
        self.assertEqual(asked[0], message, self.kind("the same question, and no other box"))
        self.assertFalse(is_enabled(tabulo.field("Nome")), self.kind("the form after Annulla"))
        self.assertEqual(self.on_this_computer(self.dir), [],
                         self.kind("made in the folder after Annulla"))
        self.assertEqual(self.server.files(), {}, self.kind("on the server after Annulla"))

        refused = self.crea_on_webdav(tabulo, asked)
        if refused:
            self.fail(self.kind("Crea Archivio refused: %s: %s" % refused[:2]))
        for record in (MARIO, LUCA):
            self.insert(tabulo, record)
            measured("%s: as the form clears the server holds %r"
                     % (self.CLIENT.NAME, self.server.files().get("archivio.txt")))
        seconds = self.fine_and_upload(tabulo, MARIO[1] + LUCA[1])
        measured("%s: the archive whole on the server %.1f s after Fine"
                 % (self.CLIENT.NAME, seconds))


class DavfsTest(CreaWarnsThenFine, WebdavCase):
    CLIENT = Davfs


class GvfsDavTest(CreaWarnsThenFine, WebdavCase):
    CLIENT = GvfsDav


class DavfsTwoComputersTest(WebdavCase):
    """Two davfs2 mounts of one server folder, the second Tabulo under a host
    name of its own: the server's WebDAV lock on the open archive keeps the
    second out, told in Italian, and the first's records all arrive."""
    CLIENT = Davfs

    def start_on_second_computer(self):
        """Mounted now, as a computer turned on later: a mount made earlier
        lists the folder as it was (davfs2 refreshes a listing after a
        minute)."""
        client = Davfs(os.path.dirname(self.server.dir), self.log, 1)
        self.addCleanup(client.unmount)
        self.computers.append(client.mount())
        program = shares.start_on_second_computer(self.computers[1], SECOND_HOST)
        self.addCleanup(program.kill)
        return program

    def test_the_second_computer_is_refused_in_italian(self):
        first = self.start()
        refused = self.crea_on_webdav(first)
        if refused:
            self.fail(self.kind("Crea Archivio refused: %s: %s" % refused[:2]))
        self.insert(first, MARIO)

        second = self.start_on_second_computer()
        second.move_window(700, 0)
        started = time.monotonic()
        refused = self.crea_on_webdav(second)
        self.assertIsNotNone(refused, self.kind("the second computer opened the archive too"))
        caption, message, box = refused
        measured("%s: second computer, after %.1f s: %s: %s"
                 % (self.CLIENT.NAME, time.monotonic() - started, caption, message))
        self.assertNotIn("permesso negato", message, self.kind("the second computer's box"))
        buttons = self.buttons(box)
        self.answer(second, box, "Annulla" if "Annulla" in buttons else "OK")
        self.assertFalse(is_enabled(second.field("Nome")), self.kind("the second form"))

        self.insert(first, LUCA)
        seconds = self.fine_and_upload(first, MARIO[1] + LUCA[1])
        measured("%s: the first computer's archive on the server %.1f s after Fine"
                 % (self.CLIENT.NAME, seconds))


if __name__ == "__main__":
    unittest.main()
