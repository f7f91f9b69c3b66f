"""The built program under GNOME Shell itself, headless on Wayland: the shell
must match its window to the desktop entry, or the dock and the overview show
a nameless generic window instead of Tabulo with its icon. Run through
with-gnome-shell-session.sh."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import dbus

import tabulo_driver
from tabulo_driver import TabuloTestCase, stop_process, wait_for

DESKTOP_FILE = os.environ.get("TABULO_DESKTOP_FILE", "")
DISPLAY_NAME = "tabulo-shell-%d" % os.getpid()
SHELL_HUNG = 75  # with-gnome-shell-session.sh runs the suite again
shell = None


def setUpModule():
    global shell
    runtime = tempfile.mkdtemp(prefix="tabulo-shell-")
    # Run even when a step below fails or skips, which tearDownModule would not be.
    unittest.addModuleCleanup(shutil.rmtree, runtime, True)
    os.chmod(runtime, 0o700)
    data = os.path.join(runtime, "data")
    os.makedirs(os.path.join(data, "applications"))
    shutil.copy(DESKTOP_FILE, os.path.join(data, "applications"))
    # The entry's TryExec wants tabulo on the PATH, as once installed.
    bin_dir = os.path.join(runtime, "bin")
    os.makedirs(bin_dir)
    os.symlink(tabulo_driver.BINARY, os.path.join(bin_dir, "tabulo"))
    os.environ.update({"XDG_RUNTIME_DIR": runtime, "GDK_BACKEND": "wayland",
                       "XDG_DATA_DIRS": data + ":/usr/local/share:/usr/share",
                       "PATH": bin_dir + ":" + os.environ["PATH"]})
    os.environ.pop("DISPLAY", None)
    shell = start_shell(runtime, DISPLAY_NAME)
    if not shell:
        # The session that hung stays unusable: ask for a fresh one. sys.exit
        # passes by the module's cleanups, so they run first.
        print("GNOME Shell did not come up; another session is asked for")
        unittest.doModuleCleanups()
        sys.exit(SHELL_HUNG)
    # What the shell started itself goes with with-gnome-shell-session.sh's namespace.
    unittest.addModuleCleanup(stop_process, shell)


def start_shell(runtime, display):
    """The shell, once it has read the desktop entries, or None. Now and then
    (one first start in ten or so on a busy machine) GNOME Shell 43 hangs at
    start for good: it spawns ibus-daemon with a JavaScript child-setup
    function, and the forked child blocks on a GType lock that another of the
    shell's threads held at the fork, while the shell waits for it in
    g_spawn_async. It spawns ibus itself only when its own process is not in a
    systemd user unit, which the test cannot give it; so
    with-gnome-shell-session.sh starts over, once, in a new session."""
    # --unsafe-mode opens the shell's introspection interface to the test.
    process = subprocess.Popen(
        ["gnome-shell", "--headless", "--wayland", "--no-x11", "--unsafe-mode",
         "--virtual-monitor", "1280x800", "--wayland-display=" + display],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.environ["WAYLAND_DISPLAY"] = display
    try:
        wait_for(lambda: os.path.exists(os.path.join(runtime, display)), 30, "the shell's socket")
        # As on a desktop, where the shell is up long before anyone starts a
        # program: windows opened before it has read the desktop entries stay
        # matched to nothing.
        wait_for(lambda: shell_eval("Shell.AppSystem.get_default().lookup_app('%s') !== null"
                                    % os.path.basename(DESKTOP_FILE)) == "true",
                 20, "the shell to know the desktop entry")
    except AssertionError:
        stop_process(process)
        return None
    except BaseException:
        stop_process(process)
        raise
    return process


def shell_eval(script):
    try:
        shell_object = dbus.SessionBus().get_object("org.gnome.Shell", "/org/gnome/Shell")
        ok, result = shell_object.Eval(script, dbus_interface="org.gnome.Shell")
    except dbus.DBusException:
        return None
    return str(result) if ok else None


def shell_windows():
    """What the shell knows of each window, through org.gnome.Shell.Introspect."""
    try:
        introspect = dbus.SessionBus().get_object("org.gnome.Shell", "/org/gnome/Shell/Introspect")
        windows = introspect.GetWindows(dbus_interface="org.gnome.Shell.Introspect")
    except dbus.DBusException:
        return None
    return [{str(k): str(v) for k, v in props.items()} for props in windows.values()]


class GnomeShellTest(TabuloTestCase):
    def setUp(self):
        self.assertTrue(os.path.exists(DESKTOP_FILE), "TABULO_DESKTOP_FILE names the entry")
        self.dir = tempfile.mkdtemp(prefix="tabulo-shell-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_the_window_is_matched_to_its_desktop_entry(self):
        self.start()
        # Until its first frame is on screen the shell lists the window as
        # hidden and matched to nothing yet.
        ours = wait_for(lambda: [w for w in shell_windows() or []
                                 if w.get("wm-class") == "tabulo" and w.get("is-hidden") == "0"],
                        20, "the window on screen in the shell")
        self.assertEqual(len(ours), 1, ours)
        self.assertEqual(ours[0]["app-id"], "it.tabulo.Tabulo.desktop", ours[0])
        self.assertEqual(ours[0]["title"], "", "the title bar stays empty")


if __name__ == "__main__":
    unittest.main()
