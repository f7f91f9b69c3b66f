"""The built program as a native Wayland client of GNOME's compositor (mutter,
headless), driven through the accessibility bus: there is no X server, so no
xdotool; buttons and menus are pressed by their accessible actions and keys
go through mutter's remote-desktop interface."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import pyatspi

import tabulo_driver
from tabulo_driver import (MARIO, TabuloTestCase, descendants, is_enabled, stop_process,
                           wait_for)

DISPLAY_NAME = "tabulo-test-%d" % os.getpid()
compositor = None
keyboard = None
ALT, SHIFT, F1, F4 = 0xffe9, 0xffe1, 0xffbe, 0xffc1


def setUpModule():
    global compositor, keyboard
    if not shutil.which("mutter"):
        print("SKIPPED: mutter is not installed")
        sys.exit(77)  # CTest's skip code
    # The session's own runtime folder, where its buses' services put theirs
    # too, and the compositor its socket.
    runtime = os.environ.get("XDG_RUNTIME_DIR")
    if not runtime:
        raise RuntimeError("run through tests/with-runtime-dir.sh, as CTest does")
    os.environ.pop("DISPLAY", None)
    os.environ["GDK_BACKEND"] = "wayland"
    compositor = start_compositor(DISPLAY_NAME)
    os.environ["WAYLAND_DISPLAY"] = DISPLAY_NAME
    # mutter gives windows the focus once a seat has a keyboard.
    keyboard = wait_for(Keyboard.connect, 20, "mutter's remote-desktop interface")


def start_compositor(display):
    """mutter, headless, once its socket is there."""
    process = subprocess.Popen(
        ["mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1280x800",
         "--wayland-display=" + display],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: os.path.exists(os.path.join(os.environ["XDG_RUNTIME_DIR"], display)), 20,
             "mutter's socket")
    return process


def tearDownModule():
    keyboard.stop()
    compositor.terminate()
    compositor.wait(10)


class Keyboard:
    """Keys through mutter's remote-desktop session, as a real keyboard."""

    def __init__(self, session):
        import dbus
        self.uint = dbus.UInt32
        self.session = session
        self.session.Start()
        # The virtual keyboard loses its very first key.
        self.tap(SHIFT)

    @staticmethod
    def connect():
        import dbus
        service = "org.gnome.Mutter.RemoteDesktop"
        try:
            bus = dbus.SessionBus()
            desk = bus.get_object(service, "/org/gnome/Mutter/RemoteDesktop")
            path = desk.CreateSession(dbus_interface=service)
        except dbus.DBusException:
            return None
        return Keyboard(dbus.Interface(bus.get_object(service, path), service + ".Session"))

    def tap(self, *keysyms):
        for keysym in keysyms:
            self.session.NotifyKeyboardKeysym(self.uint(keysym), True)
        for keysym in reversed(keysyms):
            self.session.NotifyKeyboardKeysym(self.uint(keysym), False)

    def stop(self):
        self.session.Stop()


class WaylandTest(TabuloTestCase):
    maxDiff = None

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tabulo-wayland-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def find(self, tabulo, role, name):
        # Under mutter the frame starts with the title bar's own nodes: by role and name only.
        found = tabulo.find(role, name)
        self.assertIsNotNone(found, "%s %r" % (role, name))
        return found

    def act(self, accessible):
        accessible.queryAction().doAction(0)

    def act_detached(self, accessible):
        """Presses from another process: an action that opens a modal box
        does not return while the box is up."""
        address = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
             "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"],
            stdout=subprocess.PIPE, check=True, text=True).stdout.strip()[2:-3]
        subprocess.Popen(
            ["gdbus", "call", "--address", address, "--dest", accessible.app.bus_name,
             "--object-path", accessible.path, "--method", "org.a11y.atspi.Action.DoAction",
             "0"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def box(self, tabulo):
        box = wait_for(lambda: next((w for w in tabulo.app if w is not None
                                     and w.getRole() == pyatspi.ROLE_ALERT), None),
                       10, "a message box")
        texts = [label.name for label in descendants(box, pyatspi.ROLE_LABEL) if label.name]
        ok = tabulo.find(pyatspi.ROLE_PUSH_BUTTON, "_OK", box) or \
            tabulo.find(pyatspi.ROLE_PUSH_BUTTON, "OK", box)
        return texts, ok

    def close_box(self, tabulo, ok):
        self.act(ok)
        wait_for(tabulo.no_alert, 10, "the box to close")

    def start_active(self):
        tabulo = self.start()
        wait_for(lambda: tabulo.frame.getState().contains(pyatspi.STATE_ACTIVE), 10,
                 "the window to be active")
        return tabulo

    def menu(self, tabulo, item, detached=False):
        """Opens the File menu and chooses `item`, both by their actions. The
        menu is opened first: a closed menu has no window on Wayland, and
        GTK complains when its item is activated from there."""
        menu = self.find(tabulo, pyatspi.ROLE_MENU, "File")
        accessible = self.find(tabulo, pyatspi.ROLE_MENU_ITEM, item)
        self.act(menu)
        wait_for(lambda: accessible.getState().contains(pyatspi.STATE_SHOWING), 5, "the menu")
        (self.act_detached if detached else self.act)(accessible)

    def test_a_day_of_work_on_wayland(self):
        tabulo = self.start_active()
        self.assertEqual(tabulo.frame.name, "Tabulo")
        for name in tabulo_driver.BUTTONS:
            self.find(tabulo, pyatspi.ROLE_PUSH_BUTTON, name)
        self.assertEqual(tabulo.values(), ["", "", "", "", "GG/M/AAAA"])

        self.menu(tabulo, "Crea Archivio")
        wait_for(lambda: is_enabled(tabulo.field("Nome")), 5, "the form to unlock")
        tabulo.fill(MARIO[0])
        self.act(self.find(tabulo, pyatspi.ROLE_PUSH_BUTTON, "Inserisci"))
        wait_for(lambda: tabulo.archive() == MARIO[1], 5, "the line on disk")
        wait_for(lambda: tabulo.values() == [""] * 5, 5, "the form to clear")

        self.act(self.find(tabulo, pyatspi.ROLE_PUSH_BUTTON, "Fine"))
        tabulo.fill(MARIO[0])
        self.act_detached(self.find(tabulo, pyatspi.ROLE_PUSH_BUTTON, "Inserisci"))
        texts, ok = self.box(tabulo)
        self.assertTrue(any('chiuso con "Fine"' in text for text in texts), texts)
        self.close_box(tabulo, ok)
        self.assertEqual(tabulo.values(), MARIO[0])
        self.assertEqual(tabulo.archive(), MARIO[1])

        wait_for(lambda: tabulo.frame.getState().contains(pyatspi.STATE_ACTIVE), 10,
                 "the window active again")
        keyboard.tap(F1)
        texts, ok = self.box(tabulo)
        self.assertTrue(any(text.startswith("wxWidgets 3.2") for text in texts), texts)
        self.close_box(tabulo, ok)

        wait_for(lambda: tabulo.frame.getState().contains(pyatspi.STATE_ACTIVE), 10,
                 "the window active again")
        self.menu(tabulo, "Quit", detached=True)
        self.assertEqual(tabulo.wait(), 0)
        # GTK's own word each time the test, not a pointer or key, opens a menu.
        said = [line for line in tabulo.stderr.decode().splitlines()
                if line and not line.endswith("no trigger event for menu popup")]
        self.assertEqual(said, [], "nothing else on stderr")
        self.assertEqual(tabulo.archive(), MARIO[1])

    def test_the_compositor_closes_the_window(self):
        tabulo = self.start_active()
        # Alt+F4 is mutter's own close binding: the window is asked to close.
        keyboard.tap(ALT, F4)
        self.assertEqual(tabulo.wait(), 0)
        self.assertEqual(tabulo.stderr.decode(), "", "nothing on stderr")

    def test_the_compositor_going_away_closes_the_archive(self):
        # A compositor of this test's own, ended as a logout ends the session's.
        display = DISPLAY_NAME + "-ending"
        own = start_compositor(display)
        self.addCleanup(stop_process, own)
        self.addCleanup(os.environ.__setitem__, "WAYLAND_DISPLAY", os.environ["WAYLAND_DISPLAY"])
        os.environ["WAYLAND_DISPLAY"] = display
        tabulo = self.start()
        self.menu(tabulo, "Crea Archivio")
        wait_for(lambda: is_enabled(tabulo.field("Nome")), 5, "the form to unlock")
        tabulo.fill(MARIO[0])
        self.act(self.find(tabulo, pyatspi.ROLE_PUSH_BUTTON, "Inserisci"))
        wait_for(lambda: tabulo.archive() == MARIO[1], 5, "the line on disk")
        self.assertIn(".~lock.archivio.txt#", os.listdir(self.dir))
        stop_process(own)
        tabulo.wait()
        self.assertEqual(sorted(os.listdir(self.dir)), ["archivio.txt"], "the lock file is gone")
        self.assertEqual(tabulo.archive(), MARIO[1])


if __name__ == "__main__":
    unittest.main()
