"""The main window as a person and a screen reader meet it."""
import os
import subprocess
import unittest

import pyatspi

from tabulo_driver import BINARY, BUTTONS, FIELD_LABELS, TabuloTestCase, descendants, is_enabled

# The toolkit the program was built with, as the build found it.
TOOLKIT_VERSION = os.environ.get("TABULO_WX_VERSION", "")


class WindowTest(TabuloTestCase):
    def check_initial_form(self, tabulo):
        # Named for screen readers; the title bar stays empty.
        self.assertEqual(tabulo.frame.name, "Tabulo")
        self.assertEqual(tabulo.window_title("none"), "none")
        bars = descendants(tabulo.frame, pyatspi.ROLE_STATUS_BAR)
        self.assertEqual([bar.name for bar in bars], ["L'archivio sarà creato in " + tabulo.cwd],
                         "one status bar, naming the folder the archive will be created in")
        for label in FIELD_LABELS:
            self.assertIsNotNone(tabulo.label(label), label)
        for label, field in zip(FIELD_LABELS, tabulo.fields()):
            self.assertFalse(is_enabled(field), label + " starts locked")
        self.assertEqual(tabulo.values(), ["", "", "", "", "GG/M/AAAA"])
        for name in BUTTONS:
            self.assertTrue(is_enabled(tabulo.button(name)), name)
        menus = [m.name for m in tabulo.find(pyatspi.ROLE_MENU_BAR, "") if m is not None]
        self.assertEqual(menus, ["File", "Help"])
        for menu, items in (("File", ["Crea Archivio", "Quit"]), ("Help", ["About"])):
            menu_accessible = tabulo.find(pyatspi.ROLE_MENU, menu)
            self.assertEqual([i.name for i in menu_accessible if i is not None], items, menu)
            for item in menu_accessible:
                self.assertTrue(is_enabled(item), item.name)

    def test_form_as_a_screen_reader_reads_it(self):
        tabulo = self.start()
        self.check_initial_form(tabulo)
        # The grid reads row by row: "Nome" left of its field, "Classe" on the next row.
        nome = tabulo.centre(tabulo.label("Nome"))
        self.assertLess(nome[0], tabulo.centre(tabulo.field("Nome"))[0])
        self.assertLess(tabulo.centre(tabulo.field("Nome"))[0], tabulo.centre(tabulo.label("Cognome"))[0])
        self.assertGreater(tabulo.centre(tabulo.label("Classe"))[1], nome[1])
        self.assertEqual(tabulo.archive(), None, "nothing written before Crea Archivio")

    def test_extra_arguments_change_nothing(self):
        tabulo = self.start(["--help", "-v", "archivio.txt", "--no-such-option", "--", "x"])
        self.check_initial_form(tabulo)
        tabulo.choose("File", "Quit")
        self.assertEqual(tabulo.wait(), 0)
        self.assertEqual(tabulo.stdout, b"", "no usage text")
        self.assertNotIn(b"sage", tabulo.stderr)

    def test_quit_from_the_menu_exits_with_status_0(self):
        tabulo = self.start()
        tabulo.choose("File", "Quit")
        self.assertEqual(tabulo.wait(), 0)

    def test_close_request_exits_with_status_0(self):
        tabulo = self.start()
        self.assertEqual(tabulo.close(), 0)

    def test_about_from_the_menu_and_from_f1(self):
        self.assertRegex(TOOLKIT_VERSION, r"^\d+\.\d+\.\d+$", "TABULO_WX_VERSION from the build")
        tabulo = self.start()
        for open_about in (lambda: tabulo.choose("Help", "About"), lambda: tabulo.key("F1")):
            open_about()
            caption, texts, box = tabulo.alert()
            self.assertEqual(caption, "Welcome to...")
            self.assertIn("wxWidgets %s-Linux-Unicode build" % TOOLKIT_VERSION, texts)
            buttons = [b.name for b in descendants(box, pyatspi.ROLE_PUSH_BUTTON)]
            self.assertEqual(len(buttons), 1, buttons)
            tabulo.dismiss(box)
        self.assertIsNone(tabulo.process.poll(), "still running after About")

    def test_without_a_display_the_toolkit_says_so(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        done = subprocess.run([BINARY], cwd=self.dir, env=env, capture_output=True, timeout=30)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn(b"display", done.stderr.lower())


if __name__ == "__main__":
    unittest.main()
