"""Takes the README's screenshot: the form with an archive open and a record
half typed. Run by tools/screenshot.sh, inside a virtual display."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "blackbox"))
from tabulo_driver import Tabulo, is_enabled, wait_for  # noqa: E402

output = sys.argv[1]
tabulo = Tabulo(tempfile.mkdtemp(prefix="tabulo-shot-"))
tabulo.choose("File", "Crea Archivio")
wait_for(lambda: is_enabled(tabulo.field("Nome")), 5, "the form to unlock")
tabulo.fill(["Niccolò", "D'Amato", "3", "B", "GG/M/AAAA"])
screen, windows = tabulo._mapped_windows()
window = windows[-1].id
screen.close()
subprocess.run(["import", "-window", str(window), output], check=True)
tabulo.kill()
