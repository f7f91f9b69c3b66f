"""What the share tests have in common: a fresh server and its mounts for each
test, Tabulo started on the mount, the files read on the server's side."""
import errno
import os
import time

import pyatspi

import shares  # first: it puts the black-box driver on the path
from tabulo_driver import LUCA, MARIO, TabuloTestCase, descendants, is_enabled, wait_for  # noqa: F401

# The share with-shares.sh was told to run.
SHARE_KIND = os.environ.get("TABULO_SHARE_KIND", "")
LOCK = ".~lock.archivio.txt#"
# ASCII only: xdotool is not used to type, but the names stay plain anyway.
ANNA = (["Anna", "Bianchi", "5", "A", "30/1/2005"], b"Bianchi\tAnna\t5\tA\t30/1/2005\n")
LAST_YEAR = b"Neri\tPaolo\t4\tA\t2/2/2005\nGialli\tSara\t1\tD\t9/9/2008\n"

# The system's own English words for what a share does: a box shows none.
ENGLISH = [os.strerror(code) for code in (
    errno.EIO, errno.EINVAL, errno.EBUSY, errno.EAGAIN, errno.ESTALE, errno.ENOTCONN,
    errno.ECONNABORTED, errno.ECONNRESET, errno.ETIMEDOUT, errno.ENOENT, errno.EPERM,
    errno.EACCES, errno.EOPNOTSUPP, errno.EXDEV, errno.EHOSTUNREACH, errno.ENODATA)]


class ShareTestCase(TabuloTestCase):
    KIND = SHARE_KIND
    COMPUTERS = 1

    def setUp(self):
        if not shares.TMP or self.KIND not in shares.KINDS:
            self.fail("run through tests/shares/with-shares.sh")
        super().setUp()
        self.share = shares.new_share(self.KIND)
        self.addCleanup(self.share.close)
        started = time.monotonic()
        self.computers = self.share.start(self.COMPUTERS)
        self.setup_seconds = time.monotonic() - started
        self.dir = self.computers[0]

    # -- the server's side ------------------------------------------------
    def server_files(self):
        """Every file of the server folder with its bytes."""
        found = {}
        for name in os.listdir(self.share.server_dir):
            path = os.path.join(self.share.server_dir, name)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    found[name] = f.read()
        return found

    def on_server(self, name="archivio.txt"):
        return self.server_files().get(name)

    def put(self, name, data):
        with open(os.path.join(self.share.server_dir, name), "wb") as f:
            f.write(data)

    # -- the program ------------------------------------------------------
    def box(self, tabulo, timeout=10):
        """The open box: caption and whole text, with no English system text in it."""
        caption, texts, box = tabulo.alert(timeout)
        message = " ".join(texts)
        for english in ENGLISH:
            self.assertNotIn(english, message, "%s: a box in the system's English" % self.KIND)
        return caption, message, box

    def outcome(self, tabulo, timeout=15):
        """After Inserisci: None once the form has cleared, else the box
        (caption, text, accessible), which is left open."""
        def settled():
            if not tabulo.no_alert():
                return "box"
            return "saved" if tabulo.values() == [""] * 5 else None
        if wait_for(settled, timeout, "the insert to be saved or refused") == "saved":
            return None
        return self.box(tabulo)

    def crea(self, tabulo, timeout=15):
        """Crea Archivio from the menu: None once the form is unlocked, else
        the box, left open."""
        tabulo.choose("File", "Crea Archivio")

        def settled():
            if not tabulo.no_alert():
                return "box"
            return "open" if is_enabled(tabulo.field("Nome")) else None
        if wait_for(settled, timeout, "Crea Archivio to open or refuse") == "open":
            return None
        return self.box(tabulo)

    def crea_ok(self, tabulo):
        refused = self.crea(tabulo)
        if refused:
            tabulo.dismiss(refused[2])
            self.fail("%s: Crea Archivio refused: %s: %s" % (self.KIND, refused[0], refused[1]))

    def insert_on_server(self, tabulo, record, expected):
        """The form filled and Inserisci clicked: by the time the form clears,
        the server holds `expected`."""
        tabulo.fill(record[0])
        tabulo.click_button("Inserisci")
        refused = self.outcome(tabulo)
        if refused:
            tabulo.dismiss(refused[2])
            self.fail("%s: insert refused: %s: %s" % (self.KIND, refused[0], refused[1]))
        self.assertEqual(self.on_server(), expected,
                         "%s: the server's archive as the form clears" % self.KIND)

    def buttons(self, box):
        """The box's buttons by their labels, without mnemonics."""
        return {button.name.replace("_", ""): button
                for button in descendants(box, pyatspi.ROLE_PUSH_BUTTON)}
