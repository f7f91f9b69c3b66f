"""Keys typed on at once after Enter, as a typist with her eyes on the paper
does, when the record is refused: the box that says why stays until a key
pressed once it has stood answers it, and the form holds the refused record,
whatever was typed or pasted meanwhile.
The refusal is a real full disk: a tiny tmpfs of with-fault-mounts.sh."""
import os
import subprocess
import tempfile
import unittest

import pyatspi

from tabulo_driver import MARIO, TabuloTestCase, states, text_of, wait_for

FULL = os.environ.get("TABULO_FULL_DIR")
# The next record, with a space in it: on a box, Space answers as Enter does.
NEXT = "Paola\tDe Luca\t2\tA\n"


class TypedAheadTest(TabuloTestCase):
    def setUp(self):
        if not FULL:
            self.skipTest("run through tests/with-fault-mounts.sh")
        super().setUp()
        self.dir = tempfile.mkdtemp(prefix="tabulo-blackbox-", dir=FULL)
        self.filler = os.path.join(self.dir, "filler")
        self.addCleanup(self.make_room)

    def fill_up(self):
        """Writes a file beside the archive until the file system is full."""
        with open(self.filler, "wb", buffering=0) as filler:
            for size in (4096, 1):
                try:
                    while filler.write(b"f" * size):
                        pass
                except OSError:
                    pass

    def make_room(self):
        if os.path.exists(self.filler):
            os.remove(self.filler)

    def test_keys_typed_on_after_enter_never_answer_the_box(self):
        tabulo = self.start()
        self.create(tabulo)
        # The archive is empty, so its first line needs a block of its own.
        self.fill_up()
        nome = tabulo.field("Nome")

        def enter_then_type_once_the_box_is_up():
            subprocess.run(["xdotool", "key", "Return"], check=True)
            wait_for(lambda: not tabulo.no_alert(), 5, "the box")
            subprocess.run(["xdotool", "type", "--delay", "40", "--", NEXT], check=True)

        def select_then_enter_and_paste():
            # Tab selects Cognome's text, which X's primary selection then
            # holds; a middle click pastes it wherever the pointer is: here,
            # into Nome, clicked before the box comes.
            x, y = tabulo.centre(nome)
            subprocess.run(["xdotool", "key", "Tab", "mousemove", str(x), str(y),
                            "key", "Return", "click", "2"], check=True)

        cases = [
            # Enter and the next record in one go: the keys are queued
            # before the box comes.
            ("typed on without a pause", lambda: subprocess.run(
                ["xdotool", "key", "Return", "type", "--delay", "40", "--", NEXT], check=True)),
            # The moment after it came.
            ("typed on as the box comes up", enter_then_type_once_the_box_is_up),
            ("pasted into the form with the mouse", select_then_enter_and_paste),
        ]
        for what, keys in cases:
            with self.subTest(what):
                tabulo.fill(MARIO[0])
                tabulo.click(nome)
                wait_for(lambda: states(nome).contains(pyatspi.STATE_FOCUSED), 5, "Nome")
                tabulo.focus_window()
                keys()
                # Every key has been sent, and the box that says why still stands.
                caption, texts, _ = tabulo.alert()
                self.assertEqual(caption, "Errore")
                self.assertIn("il disco è pieno", " ".join(texts))
                tabulo.answer_from_the_keyboard("Return")
                self.assertEqual(tabulo.values(), MARIO[0], "the form holds the refused record")
                self.assertTrue(tabulo.no_alert(), "a second box")
                self.assertEqual(tabulo.archive(), b"")

        # Room again: the record in the form is saved, once.
        self.make_room()
        tabulo.click(nome)
        tabulo.key("Return")
        wait_for(lambda: tabulo.archive() == MARIO[1], 5, "the record saved")
        wait_for(lambda: text_of(nome) == "", 5, "the form to clear")


if __name__ == "__main__":
    unittest.main()
