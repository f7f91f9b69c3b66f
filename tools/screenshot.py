"""Takes a screenshot for the README or the office's guide, at the text scale
given (1.25 is GNOME's Large Text), published by an XSETTINGS daemon as GNOME
does, in the language of the environment it is started in. Run by
tools/screenshot.sh, inside a virtual display.

Usage: screenshot.py OUTPUT [SCALE] [SCENE]
SCENE: form (an archive open and a record half typed; the default), menu
(the same with the File menu open), folder (the box for a folder that is
not there)."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "blackbox"))
import pyatspi  # noqa: E402

from tabulo_driver import Tabulo, is_enabled, states, wait_for  # noqa: E402

output = sys.argv[1]
scale = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
scene = sys.argv[3] if len(sys.argv) > 3 else "form"
settings = tempfile.NamedTemporaryFile("w", suffix=".conf")
settings.write("Xft/DPI %d\n" % round(96 * scale * 1024))
settings.flush()
xsettingsd = subprocess.Popen(["xsettingsd", "-c", settings.name], stderr=subprocess.DEVNULL)
time.sleep(0.3)  # it answers nothing; a new client reads the settings at start
folder = tempfile.mkdtemp(prefix="tabulo-shot-")
if scene == "folder":
    # The school's share as Files names it, while it is not connected.
    tabulo = Tabulo(folder, ["/run/user/1000/gvfs/smb-share:server=nas,share=segreteria/"
                             "archivio 2026"])
    caption, texts, box = tabulo.alert()
else:
    tabulo = Tabulo(folder)
    tabulo.choose("File", tabulo.find(pyatspi.ROLE_MENU_ITEM, "Crea Archivio").name)
    wait_for(lambda: is_enabled(tabulo.field("Nome")), 5, "the form to unlock")
    tabulo.fill(["Niccolò", "D'Amato", "3", "B", "GG/M/AAAA"])
screen, windows = tabulo._mapped_windows()
window = windows[-1].id
screen.close()
if scene == "menu":
    menu = tabulo.find(pyatspi.ROLE_MENU, "File")
    tabulo.click(menu)
    item = tabulo.find(pyatspi.ROLE_MENU_ITEM, "Crea Archivio", menu)
    wait_for(lambda: states(item).contains(pyatspi.STATE_SHOWING), 5, "the menu")
    # The last item under the pointer, so its help text is in the status bar.
    last = [i for i in menu if i is not None][-1]
    x, y = tabulo.centre(last)
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
    time.sleep(0.5)  # the highlight and the status bar drawn
    # The menu is a window of its own: the part of the screen the window
    # and the menu's items cover.
    boxes = [a.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
             for a in [tabulo.frame] + [i for i in menu if i is not None]]
    left = min(b.x for b in boxes)
    top = min(b.y for b in boxes)
    right = max(b.x + b.width for b in boxes)
    bottom = max(b.y + b.height for b in boxes)
    subprocess.run(["import", "-window", "root", "-crop",
                    "%dx%d+%d+%d" % (right - left, bottom - top, left, top), "+repage", output],
                   check=True)
else:
    if scene == "folder":
        time.sleep(0.3)  # the box drawn
    subprocess.run(["import", "-window", str(window), output], check=True)
tabulo.kill()
xsettingsd.kill()
