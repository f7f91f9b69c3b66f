"""Starts `tabulo` as found on PATH and waits for its form on the accessibility bus."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
import tabulo_driver  # noqa: E402

tabulo_driver.BINARY = shutil.which("tabulo")
if not tabulo_driver.BINARY:
    sys.exit("tabulo is not on PATH")
with tempfile.TemporaryDirectory(prefix="tabulo-installed-") as workdir:
    tabulo = tabulo_driver.Tabulo(workdir)
    assert tabulo.button("Inserisci") is not None
    assert tabulo.field("Nome") is not None
    status = tabulo.close()
print("installed tabulo started from PATH, window on the accessibility bus, exit", status)
sys.exit(status)
