"""The form at every text size and theme, as GNOME publishes them on X11: an
XSETTINGS daemon (xsettingsd) with Xft/DPI and Net/ThemeName. Each control's
size is read on the accessibility bus and held against what GTK itself needs
for the same text on the same display, measured by a plain GTK program."""
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import pyatspi
from Xlib import X, display as xdisplay, error as XError

from tabulo_driver import FIELD_LABELS, TabuloTestCase, descendants, wait_for

HINT = "GG/M/AAAA"
WIDEST_BUTTON = "Visualizza DAti"

# What GTK needs, from a GTK program of its own under the same settings: an
# entry's line (the font's ascent and descent, as GTK measures an entry) and
# the hint's width, each with the theme's padding and border; a button's
# width for the widest label; the font's line for the status bar.
GTK_NEEDS = r"""
import json, sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
entry = Gtk.Entry()
button = Gtk.Button(label=sys.argv[2])
window = Gtk.Window()
box = Gtk.Box()
box.add(entry)
box.add(button)
window.add(box)
window.show_all()
style = entry.get_style_context()
padding = style.get_padding(style.get_state())
border = style.get_border(style.get_state())
pango = entry.get_pango_context()
metrics = pango.get_metrics(None, pango.get_language())
line = (metrics.get_ascent() + metrics.get_descent() + 512) // 1024
hint = entry.create_pango_layout(sys.argv[1]).get_pixel_size()[0]
print(json.dumps({
    "field_height": line + padding.top + padding.bottom + border.top + border.bottom,
    "hint_width": hint + padding.left + padding.right + border.left + border.right,
    "button_width": button.get_preferred_width()[0],
    "line": line,
}))
"""


class Settings:
    """One xsettingsd for the display; `publish` changes what it says."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tabulo-xsettings-")
        self.path = os.path.join(self.dir, "xsettingsd.conf")
        self.process = None

    def publish(self, scale, theme):
        with open(self.path, "w") as conf:
            conf.write('Xft/DPI %d\nNet/ThemeName "%s"\n' % (round(96 * scale * 1024), theme))
        if self.process is None:
            self.process = subprocess.Popen(["xsettingsd", "-c", self.path],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        else:
            self.process.send_signal(signal.SIGHUP)
        # Read back from the display, where GTK reads it: a program started
        # or measured before the daemon has published would see the old size.
        wanted = {"Xft/DPI": round(96 * scale * 1024), "Net/ThemeName": theme}
        wait_for(lambda: all(published().get(k) == v for k, v in wanted.items()), 10,
                 "xsettingsd to publish %r" % wanted)

    def stop(self):
        if self.process:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.dir, True)


def published():
    """The settings on the display's XSETTINGS property: integers and strings
    by name; {} while no daemon owns the selection."""
    screen = xdisplay.Display()
    try:
        owner = screen.get_selection_owner(screen.intern_atom("_XSETTINGS_S0"))
        if owner == X.NONE:
            return {}
        atom = screen.intern_atom("_XSETTINGS_SETTINGS")
        prop = owner.get_full_property(atom, atom)
    except XError.XError:
        return {}  # the owner went meanwhile
    finally:
        screen.close()
    if not prop:
        return {}
    data = bytes(prop.value)
    order = "<" if data[0] == 0 else ">"  # LSBFirst is 0
    count = struct.unpack_from(order + "I", data, 8)[0]
    settings, at = {}, 12
    for _ in range(count):
        kind, length = data[at], struct.unpack_from(order + "H", data, at + 2)[0]
        name = data[at + 4:at + 4 + length].decode()
        at += 4 + (length + 3) // 4 * 4 + 4  # the name, padded, and its serial
        if kind == 0:
            settings[name] = struct.unpack_from(order + "i", data, at)[0]
            at += 4
        elif kind == 1:
            size = struct.unpack_from(order + "I", data, at)[0]
            settings[name] = data[at + 4:at + 4 + size].decode()
            at += 4 + (size + 3) // 4 * 4
        else:
            at += 8  # a colour
    return settings


def gtk_needs():
    done = subprocess.run(["/usr/bin/python3", "-c", GTK_NEEDS, HINT, WIDEST_BUTTON],
                          capture_output=True, text=True, check=True, timeout=30)
    return json.loads(done.stdout)


def size(accessible):
    box = accessible.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
    return box.width, box.height


class TextSizeTest(TabuloTestCase):
    @classmethod
    def setUpClass(cls):
        if not shutil.which("xsettingsd"):
            print("SKIPPED: xsettingsd is not installed")
            sys.exit(77)  # CTest's skip code
        cls.settings = Settings()

    @classmethod
    def tearDownClass(cls):
        cls.settings.stop()

    def shortfalls(self, tabulo, needs):
        """What does not fit: empty when every field, the widest button and
        the status bar hold their text."""
        found = []
        for label, field in zip(FIELD_LABELS, tabulo.fields()):
            height = size(field)[1]
            if height < needs["field_height"]:
                found.append("%s is %d px tall for %d" % (label, height, needs["field_height"]))
        width = size(tabulo.field("Data di Nascita"))[0]
        if width < needs["hint_width"]:
            found.append("the date field is %d px wide for %d" % (width, needs["hint_width"]))
        width = size(tabulo.button(WIDEST_BUTTON))[0]
        if width < needs["button_width"]:
            found.append("%s is %d px wide for %d" % (WIDEST_BUTTON, width, needs["button_width"]))
        bar = descendants(tabulo.frame, pyatspi.ROLE_STATUS_BAR)[0]
        if size(bar)[1] < needs["line"]:
            found.append("the status bar is %d px tall for %d" % (size(bar)[1], needs["line"]))
        return found

    def test_every_field_holds_its_text_at_every_size_and_theme(self):
        cases = [(1.0, "Adwaita"), (1.25, "Adwaita"), (1.5, "Adwaita"), (2.0, "Adwaita"),
                 (1.5, "HighContrast"), (1.5, "HighContrastInverse")]
        for scale, theme in cases:
            with self.subTest(scale=scale, theme=theme):
                self.settings.publish(scale, theme)
                needs = gtk_needs()
                tabulo = self.start()
                self.assertEqual(self.shortfalls(tabulo, needs), [])
                tabulo.kill()

    def test_a_change_while_running_fits_the_form_again(self):
        self.settings.publish(1.0, "Adwaita")
        tabulo = self.start()
        before = size(tabulo.frame)
        self.settings.publish(1.5, "Adwaita")
        needs = gtk_needs()
        try:
            wait_for(lambda: not self.shortfalls(tabulo, needs), 5, "the form to fit again")
        except AssertionError:
            self.assertEqual(self.shortfalls(tabulo, needs), [])
        after = size(tabulo.frame)
        self.assertGreater(after[0], before[0], "the window grew")
        self.assertGreater(after[1], before[1], "the window grew")

        # And back: a window the user did not resize fits the form again.
        self.settings.publish(1.0, "Adwaita")
        wait_for(lambda: size(tabulo.frame) == before, 5, "the window back at its size")

    def test_a_long_status_is_shortened_in_the_middle_and_kept_whole(self):
        self.settings.publish(1.25, "Adwaita")
        self.dir = os.path.join(self.dir, "Documenti", "Anno scolastico 2026-2027",
                                "Iscrizioni classi prime")
        os.makedirs(self.dir)
        tabulo = self.start()
        self.create(tabulo)
        whole = "Archivio: " + os.path.join(self.dir, "archivio.txt")
        bar = descendants(tabulo.frame, pyatspi.ROLE_STATUS_BAR)[0]
        wait_for(lambda: bar.name == whole, 5, "the whole text on the bus")
        # Over a shortened text the pointer brings up the whole of it; over
        # one that fits, nothing.
        hovered = time.monotonic()
        self.hover(tabulo, bar)
        wait_for(tooltip_shown, 5, "a tooltip over the shortened text")
        delay = time.monotonic() - hovered
        tabulo.move_window(0, 0)
        subprocess.run(["xdotool", "mousemove", "1200", "1000"], check=True)
        wait_for(lambda: not tooltip_shown(), 5, "the tooltip to go")
        screen, windows = tabulo._mapped_windows()
        windows[-1].configure(width=1270)
        screen.sync()
        screen.close()
        wait_for(lambda: size(bar)[0] >= 1200, 5, "a window wide enough")
        self.hover(tabulo, bar)
        # No event says a tooltip will not come: wait well past the time the
        # same hover took to bring one up over the shortened text, on this
        # machine, now.
        time.sleep(max(3 * delay, 1.0))
        self.assertFalse(tooltip_shown(), "no tooltip over a text that fits (one came %.1f s "
                         "after the hover over the shortened text)" % delay)

    @staticmethod
    def hover(tabulo, accessible):
        x, y = tabulo.centre(accessible)
        subprocess.run(["xdotool", "mousemove", str(x - 50), str(y), "mousemove", str(x), str(y)],
                       check=True)


def tooltip_shown():
    """Whether a tooltip window is on screen."""
    screen = xdisplay.Display()
    kind = screen.intern_atom("_NET_WM_WINDOW_TYPE")
    tooltip = screen.intern_atom("_NET_WM_WINDOW_TYPE_TOOLTIP")
    shown = False
    for window in screen.screen().root.query_tree().children:
        try:
            types = window.get_full_property(kind, X.AnyPropertyType)
            if types and tooltip in types.value and \
                    window.get_attributes().map_state == X.IsViewable:
                shown = True
        except XError.BadWindow:
            pass  # gone between the listing and the question
    screen.close()
    return shown

if __name__ == "__main__":
    unittest.main()
