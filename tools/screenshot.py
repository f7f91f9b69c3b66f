"""Takes a README screenshot: the form with an archive open and a record half
typed, at the text scale given (1.25 is GNOME's Large Text), published by an
XSETTINGS daemon as GNOME does. Run by tools/screenshot.sh, inside a virtual
display."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "blackbox"))
from tabulo_driver import Tabulo, is_enabled, wait_for  # noqa: E402

output = sys.argv[1]
scale = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
settings = tempfile.NamedTemporaryFile("w", suffix=".conf")
settings.write("Xft/DPI %d\n" % round(96 * scale * 1024))
settings.flush()
xsettingsd = subprocess.Popen(["xsettingsd", "-c", settings.name], stderr=subprocess.DEVNULL)
time.sleep(0.3)  # it answers nothing; a new client reads the settings at start
tabulo = Tabulo(tempfile.mkdtemp(prefix="tabulo-shot-"))
tabulo.choose("File", "Crea Archivio")
wait_for(lambda: is_enabled(tabulo.field("Nome")), 5, "the form to unlock")
tabulo.fill(["Niccolò", "D'Amato", "3", "B", "GG/M/AAAA"])
screen, windows = tabulo._mapped_windows()
window = windows[-1].id
screen.close()
subprocess.run(["import", "-window", str(window), output], check=True)
tabulo.kill()
xsettingsd.kill()
