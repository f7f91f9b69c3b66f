"""Drives the built tabulo binary as a person would: finds its controls on the
accessibility bus, clicks with real pointer input and reads what it shows.

Run inside an X display and a D-Bus session (run-headless.sh, dbus-run-session)
with Debian's /usr/bin/python3, which has pyatspi."""
import fcntl
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import pyatspi
from gi.repository import GLib
from Xlib import X, display as xdisplay, error as XError, protocol

BINARY = os.environ.get("TABULO_BIN", "")
FIELD_LABELS = ["Nome", "Cognome", "Classe", "Sezione", "Data di Nascita"]
BUTTONS = ["Inserisci", "Annulla", "Fine", "Visualizza DAti"]
# The records the suites type: the form's values, and the line on disk.
MARIO = (["Mario", "Rossi", "3", "B", "12/5/2006"], b"Rossi\tMario\t3\tB\t12/5/2006\n")
LUCA = (["Luca", "D'Amato", "2", "C", "1/10/2007"], b"D'Amato\tLuca\t2\tC\t1/10/2007\n")
# A box takes no key until it has stood this long (BoxGuard in the program),
# so that keys typed on at the form never answer it unread.
BOX_GUARD = 1.0


def wait_for(predicate, timeout=10.0, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def states(accessible):
    return accessible.getState()


def is_enabled(accessible):
    return states(accessible).contains(pyatspi.STATE_ENABLED)


def text_of(accessible):
    text = accessible.queryText()
    return text.getText(0, text.characterCount)


def process_id(app):
    """The id of `app`'s process, or None for an empty slot of the desktop or
    once that process has ended: the desktop can still list an application
    whose process is gone, and then asking for its id raises."""
    if app is None:
        return None
    try:
        return app.get_process_id()
    except GLib.GError:
        return None


def descendants(accessible, role=None):
    found = []
    for child in accessible:
        if child is None:
            continue
        if role is None or child.getRole() == role:
            found.append(child)
        found.extend(descendants(child, role))
    return found


class Tabulo:
    """One running tabulo, started in `cwd`: BINARY, or `binary`, with this
    environment, or `env`."""

    # The last box alert() found, and when: kept on the class too, for a
    # program found rather than started here (the desktop-entry tests').
    alert_box, alert_seen = None, 0.0

    def __init__(self, cwd, args=(), env=None, binary=None):
        self.cwd = cwd
        if env is None:
            # A data folder of its own, where it keeps its copy of a share's
            # records: a copy another one left is not named at this start.
            self.data_home = tempfile.mkdtemp(prefix="tabulo-data-")
            env = dict(os.environ, XDG_DATA_HOME=self.data_home)
        # Bring up the accessibility bus first, so the program finds it at start.
        pyatspi.Registry.getDesktop(0)
        self.process = subprocess.Popen([binary or BINARY, *args], cwd=cwd, env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.app = wait_for(self._find_app, 20, "tabulo on the accessibility bus")
        self.frame = wait_for(lambda: self._frames(), 10, "the main window")[0]
        wait_for(lambda: self.find(pyatspi.ROLE_PUSH_BUTTON, "Inserisci"), 10, "the form")

    def _find_app(self):
        for app in pyatspi.Registry.getDesktop(0):
            if process_id(app) == self.process.pid:
                return app
        return None

    def _frames(self):
        return [w for w in self.app if w is not None and w.getRole() == pyatspi.ROLE_FRAME]

    # -- finding controls -------------------------------------------------
    def find(self, role, name, root=None):
        for accessible in descendants(root or self.frame, role):
            if accessible.name == name:
                return accessible
        return None

    def label(self, name):
        return self.find(pyatspi.ROLE_LABEL, name)

    # A window that waits on a share, under its busy pointer, does not answer
    # the accessibility bus meanwhile: its calls time out and its controls
    # read as missing. The form's own controls are waited for.
    def button(self, name):
        return wait_for(lambda: self.find(pyatspi.ROLE_PUSH_BUTTON, name), 10,
                        "a button named " + name)

    def _labelled(self, label):
        for accessible in descendants(self.frame, pyatspi.ROLE_TEXT):
            for relation in accessible.getRelationSet():
                if relation.getRelationType() != pyatspi.RELATION_LABELLED_BY:
                    continue
                if any(relation.getTarget(i).name == label for i in range(relation.getNTargets())):
                    return accessible
        return None

    def field(self, label):
        """The text field that names `label` as its label."""
        return wait_for(lambda: self._labelled(label), 10, "a field labelled " + label)

    def fields(self):
        return [self.field(label) for label in FIELD_LABELS]

    def values(self):
        return [text_of(field) for field in self.fields()]

    def fill(self, values):
        for field, value in zip(self.fields(), values):
            field.queryEditableText().setTextContents(value)
        wait_for(lambda: self.values()[:len(values)] == list(values), 5, "the typed text")

    # -- real input -------------------------------------------------------
    @staticmethod
    def centre(accessible):
        box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if box.x < -10000:
            return None
        return box.x + box.width // 2, box.y + box.height // 2

    def click(self, accessible):
        x, y = wait_for(lambda: self.centre(accessible), 5, "a control on screen")
        # No --sync: it waits for a motion that never comes when the pointer is already there.
        xdotool("mousemove", str(x), str(y), "click", "1")

    def click_button(self, name):
        self.click(self.button(name))

    def choose(self, menu, item):
        menu_accessible = self.find(pyatspi.ROLE_MENU, menu)
        self.click(menu_accessible)
        item_accessible = self.find(pyatspi.ROLE_MENU_ITEM, item, menu_accessible)
        wait_for(lambda: states(item_accessible).contains(pyatspi.STATE_SHOWING), 5, item)
        self.click(item_accessible)

    def key(self, *keys):
        self.focus_window()
        xdotool("key", "--clearmodifiers", *keys)

    def type(self, text):
        self.focus_window()
        xdotool("type", "--delay", "20", "--", text)

    # -- message boxes ----------------------------------------------------
    def alert(self, timeout=10):
        """The open message box: (caption, texts, alert accessible)."""
        box = wait_for(lambda: next((w for w in self.app if w is not None
                                     and w.getRole() == pyatspi.ROLE_ALERT), None),
                       timeout, "a message box")
        texts = [label.name for label in descendants(box, pyatspi.ROLE_LABEL) if label.name]
        if box != self.alert_box:
            self.alert_box, self.alert_seen = box, time.monotonic()
        return self.window_title(box.name), texts, box

    def answer_from_the_keyboard(self, key="Return"):
        """Answers the box alert() found with `key`, once the box takes keys."""
        time.sleep(max(0.0, self.alert_seen + BOX_GUARD + 0.2 - time.monotonic()))
        xdotool("key", "--clearmodifiers", key)
        wait_for(self.no_alert, 10, "the box to take " + key)

    def no_alert(self):
        return not any(w is not None and w.getRole() == pyatspi.ROLE_ALERT for w in self.app)

    def dismiss(self, box):
        self.click(self.find(pyatspi.ROLE_PUSH_BUTTON, "_OK", box) or
                   self.find(pyatspi.ROLE_PUSH_BUTTON, "OK", box))
        wait_for(self.no_alert, 10, "the message box to close")

    # -- X windows --------------------------------------------------------
    def _windows(self):
        screen = xdisplay.Display()
        atom = screen.intern_atom("_NET_WM_PID")
        found = []
        for window in screen.screen().root.query_tree().children:
            try:
                pid = window.get_full_property(atom, X.AnyPropertyType)
                if pid and pid.value[0] == self.process.pid and \
                        window.get_attributes().map_state == X.IsViewable:
                    found.append(window)
            except XError.BadWindow:
                pass  # gone between the listing and the question
        return screen, found

    def window_title(self, fallback=""):
        screen, windows = self._windows()
        titles = [w.get_wm_name() for w in windows if w.get_wm_name()]
        screen.close()
        return titles[-1] if titles else fallback

    def focus_window(self):
        screen, windows = self._mapped_windows()
        ids = [w.id for w in windows]
        screen.close()
        if ids:
            xdotool("windowfocus", "--sync", str(ids[-1]))

    def _mapped_windows(self):
        """Like _windows, but waits until the program has a window on screen:
        it can show up on the accessibility bus before X reports it viewable."""
        found = []

        def query():
            screen, windows = self._windows()
            if windows:
                found.append((screen, windows))
                return True
            screen.close()
            return False

        wait_for(query, 10, "the program's window on screen")
        return found[0]

    def move_window(self, x, y):
        """Moves the main window, as a user drags it: two windows opened
        without a window manager lie on top of each other."""
        screen, windows = self._mapped_windows()
        ids = [w.id for w in windows]
        screen.close()
        xdotool("windowmove", "--sync", str(ids[-1]), str(x), str(y))
        wait_for(lambda: self.frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).x == x,
                 5, "the window to move")

    def request_close(self):
        """What a window manager's close button sends: WM_DELETE_WINDOW."""
        screen, windows = self._mapped_windows()
        protocols = screen.intern_atom("WM_PROTOCOLS")
        delete = screen.intern_atom("WM_DELETE_WINDOW")
        for window in windows:
            event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                                 data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            window.send_event(event)
        # A round trip before the connection closes: flushed and closed at
        # once, the request was lost about one time in two on a busy machine
        # (the program never got the ClientMessage).
        screen.sync()
        screen.close()

    def close(self):
        """A close request, as request_close, and the exit status."""
        self.request_close()
        return self.wait()

    # -- the end ----------------------------------------------------------
    def wait(self, timeout=10):
        self.stdout, self.stderr = self.process.communicate(timeout=timeout)
        return self.process.returncode

    def kill(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
        self.process.communicate(timeout=10)

    def archive(self, name="archivio.txt"):
        path = os.path.join(self.cwd, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as archive:
            return archive.read()


class TabuloTestCase(unittest.TestCase):
    """Each test gets a fresh empty directory and starts tabulo there."""

    def setUp(self):
        if not BINARY:
            self.fail("TABULO_BIN names the program to test")
        if not shutil.which("xdotool"):
            self.fail("xdotool is needed")
        self.dir = tempfile.mkdtemp(prefix="tabulo-blackbox-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        # Where Tabulo keeps its copy of a share's records: the test's own, so
        # that a copy one test leaves is not named at the next test's start.
        self.data_home = tempfile.mkdtemp(prefix="tabulo-data-")
        self.addCleanup(shutil.rmtree, self.data_home, True)

    def start(self, args=()):
        # A case whose setUp is its own makes a data folder per start.
        home = getattr(self, "data_home", None)
        program = Tabulo(self.dir, args, env=dict(os.environ, XDG_DATA_HOME=home) if home else None)
        self.addCleanup(program.kill)
        return program

    def create(self, tabulo):
        """Crea Archivio from the menu, with the pointer."""
        tabulo.choose("File", "Crea Archivio")
        wait_for(lambda: is_enabled(tabulo.field("Nome")), 5, "the form to unlock")

    def insert(self, tabulo, values, expected):
        """The form filled and Inserisci clicked: `expected` is the whole file after."""
        tabulo.fill(values)
        tabulo.click_button("Inserisci")
        wait_for(lambda: tabulo.archive() == expected, 5, "the line on disk")
        wait_for(lambda: tabulo.values() == [""] * 5, 5, "the form to clear")


def lock_line_fields(text):
    """The fields of a lock file's line, `Name,SysUser,Host,DD.MM.YYYY HH:MM,ProfileURL;`,
    unescaped (LibreOffice escapes ',', ';' and '\\' inside a field with a
    backslash), and what follows the closing ';'; None without one."""
    fields, field, escaped = [], "", False
    for index, char in enumerate(text):
        if escaped:
            field += char
            escaped = False
        elif char == "\\":
            escaped = True
        elif char == ",":
            fields.append(field)
            field = ""
        elif char == ";":
            fields.append(field)
            return fields, text[index + 1:]
        else:
            field += char
    return None


def folder_contents(path):
    """Every file of the folder with its bytes."""
    found = {}
    for name in os.listdir(path):
        with open(os.path.join(path, name), "rb") as f:
            found[name] = f.read()
    return found


def holds_lock(path):
    """Whether another process holds a lock on the file (a record lock
    conflicts with an open-file-description lock too)."""
    with open(path, "rb+") as f:
        try:
            fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            return True
        return False


def alive(pid):
    """Whether the process runs (a zombie has ended), from /proc."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            # The command name in parentheses may hold spaces.
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def end_pids(pids, grace=10.0):
    """SIGTERM to each process, and SIGKILL to what is still there after
    `grace` seconds."""
    def send(sig):
        for pid in pids:
            if alive(pid):
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass  # ended meanwhile
    send(signal.SIGTERM)
    deadline = time.monotonic() + grace
    while any(alive(pid) for pid in pids) and time.monotonic() < deadline:
        time.sleep(0.05)
    send(signal.SIGKILL)


def stop_process(process, grace=10.0):
    """Ends a Popen as end_pids does, and reaps it."""
    if process.poll() is None:
        end_pids([process.pid], grace)
    process.wait()
