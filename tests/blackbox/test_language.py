"""The window in the desktop's language, as a screen reader reads it: Italian
where Tabulo has a catalog, the texts as written everywhere else, and the
same bytes on disk in every language.

Runs the copy `cmake --install` puts into a scratch prefix, so the catalog
is found where it is installed. The locales are made for the test with
localedef into a folder of its own (LOCPATH), from the locales package's
sources."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import pyatspi

from tabulo_driver import (LUCA, MARIO, Tabulo, TabuloTestCase, descendants, lock_line_fields,
                           states, wait_for, xdotool)

BUILD = os.environ.get("TABULO_BUILD_DIR", "")
LOCALES = ("it_IT", "de_DE", "en_US")
# What the window says where no catalog of ours applies: the texts as the
# program writes them.
WRITTEN = {
    "menus": {"File": ["Crea Archivio", "Quit"], "Help": ["About"]},
    "help": {"Crea Archivio": "", "Quit": "Quit the application",
             "About": "Show info about this application"},
    "about": "Welcome to...",
}
ITALIAN = {
    "menus": {"File": ["Crea Archivio", "Esci"], "Aiuto": ["Informazioni"]},
    "help": {"Crea Archivio": "", "Esci": "Esce dall'applicazione",
             "Informazioni": "Mostra informazioni su questa applicazione"},
    "about": "Benvenuti in...",
}
# The form is Italian in every language.
FORM = ["Nome", "Cognome", "Classe", "Sezione", "Data di Nascita"]
BUTTONS = ["Inserisci", "Annulla", "Fine", "Visualizza DAti"]
# Accents, a quoted field and a line break: what a locale's conversion
# would be first to change.
NICCOLO = (["Niccolò", "Sant'Agata, detta Nina", "3", "B", "1/2/2007"],
           "\"Sant'Agata, detta Nina\"\tNiccolò\t3\tB\t1/2/2007\n".encode())
LOCK_TIME = re.compile(r"^\d\d\.\d\d\.\d{4} \d\d:\d\d$")
DATED_NAME = re.compile(r"^archivio-\d{8}-\d{6}\.txt$")

prefix = None
locales = None


def setUpModule():
    global prefix, locales
    if not BUILD:
        raise RuntimeError("TABULO_BUILD_DIR names the build to install")
    if not shutil.which("localedef") or not os.path.isdir("/usr/share/i18n/locales"):
        print("SKIPPED: localedef and the locales package's sources are needed to make the "
              "locales", file=sys.stderr)
        sys.exit(77)  # CTest's skip code
    locales = tempfile.mkdtemp(prefix="tabulo-locales-")
    for name in LOCALES:
        subprocess.run(["localedef", "-i", name, "-f", "UTF-8",
                        os.path.join(locales, name + ".UTF-8")], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    prefix = tempfile.mkdtemp(prefix="tabulo-language-prefix-")
    subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)


def tearDownModule():
    for folder in (prefix, locales):
        if folder:
            shutil.rmtree(folder, True)


def catalog():
    return os.path.join(prefix, "share", "locale", "it", "LC_MESSAGES", "tabulo.mo")


def environment(**settings):
    """This session's environment with the locale settings given, and no
    other: a LANGUAGE or LC_ALL of the machine's own would decide instead."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_CTYPE")}
    env["LOCPATH"] = locales
    env.update(settings)
    return env


class LanguageTest(TabuloTestCase):
    def start_in(self, env):
        tabulo = Tabulo(self.dir, env=env, binary=os.path.join(prefix, "bin", "tabulo"))
        self.addCleanup(tabulo.kill)
        return tabulo

    def status(self, tabulo):
        bars = descendants(tabulo.frame, pyatspi.ROLE_STATUS_BAR)
        return bars[0].name if bars else None

    def check_window(self, tabulo, expected, case):
        for label in FORM:
            self.assertIsNotNone(tabulo.label(label), "%s: label %s" % (case, label))
        for name in BUTTONS:
            self.assertIsNotNone(tabulo.button(name), "%s: button %s" % (case, name))
        bar = tabulo.find(pyatspi.ROLE_MENU_BAR, "")
        self.assertEqual([m.name for m in bar if m is not None], list(expected["menus"]), case)
        for menu, items in expected["menus"].items():
            menu_accessible = tabulo.find(pyatspi.ROLE_MENU, menu)
            self.assertEqual([i.name for i in menu_accessible if i is not None], items,
                             "%s: menu %s" % (case, menu))
            # Each item's help text, in the status bar while the pointer is on it.
            tabulo.click(menu_accessible)
            for item in items:
                item_accessible = tabulo.find(pyatspi.ROLE_MENU_ITEM, item, menu_accessible)
                wait_for(lambda: states(item_accessible).contains(pyatspi.STATE_SHOWING), 5,
                         "%s: %s on screen" % (case, item))
                x, y = tabulo.centre(item_accessible)
                xdotool("mousemove", str(x), str(y))
                wanted = expected["help"][item]
                try:
                    wait_for(lambda: self.status(tabulo) == wanted, 5, "the help text")
                except AssertionError:
                    self.fail("%s: over %s the status bar says %r, not %r"
                              % (case, item, self.status(tabulo), wanted))
            tabulo.key("Escape")
            wait_for(lambda: not states(tabulo.find(pyatspi.ROLE_MENU_ITEM, items[0],
                                                    menu_accessible))
                     .contains(pyatspi.STATE_SHOWING), 5, "the menu to close")
        tabulo.key("F1")
        caption, texts, box = tabulo.alert()
        self.assertEqual(caption, expected["about"], "%s: the About box's title" % case)
        self.assertTrue(any("-Linux-Unicode build" in text for text in texts), texts)
        tabulo.dismiss(box)

    def test_the_window_speaks_italian_only_where_the_catalog_is(self):
        cases = [
            ("C", environment(LC_ALL="C"), WRITTEN),
            ("no locale set", environment(), WRITTEN),
            ("en_US", environment(LANG="en_US.UTF-8"), WRITTEN),
            # The toolkit has a German catalog and Tabulo none: nothing German.
            ("de_DE, no catalog of ours", environment(LANG="de_DE.UTF-8"), WRITTEN),
            ("it_IT", environment(LANG="it_IT.UTF-8"), ITALIAN),
            ("it_IT, as GNOME sets it", environment(LANG="it_IT.UTF-8", LANGUAGE="it_IT:it"),
             ITALIAN),
            ("LC_ALL=C over LANG and LANGUAGE in Italian",
             environment(LANG="it_IT.UTF-8", LANGUAGE="it", LC_ALL="C"), WRITTEN),
            ("it_IT where the system lacks that locale",
             dict(environment(LANG="it_IT.UTF-8"), LOCPATH=tempfile.gettempdir()), WRITTEN),
        ]
        for case, env, expected in cases:
            with self.subTest(case):
                tabulo = self.start_in(env)
                self.check_window(tabulo, expected, case)
                self.assertEqual(tabulo.close(), 0, case)

    def test_gtk_own_texts_follow_the_desktop_language(self):
        # A field's context menu is GTK's own, from GTK's catalog.
        cases = [("C", environment(LC_ALL="C"), ["Cut", "Copy", "Paste"]),
                 ("it_IT", environment(LANG="it_IT.UTF-8"), ["Taglia", "Copia", "Incolla"])]
        for case, env, expected in cases:
            with self.subTest(case):
                tabulo = self.start_in(env)
                self.create(tabulo)
                tabulo.click_button("Fine")
                x, y = tabulo.centre(tabulo.field("Nome"))
                xdotool("mousemove", str(x), str(y), "click", "3")

                def context_menu():
                    names = [item.name for window in tabulo.app if window is not None
                             for item in descendants(window, pyatspi.ROLE_MENU_ITEM)
                             if states(item).contains(pyatspi.STATE_SHOWING)]
                    return names if set(expected) <= set(names) else None
                try:
                    wait_for(context_menu, 5, "the field's context menu")
                except AssertionError:
                    names = [item.name for window in tabulo.app if window is not None
                             for item in descendants(window, pyatspi.ROLE_MENU_ITEM)]
                    self.fail("%s: the context menu has %s, not %s" % (case, names, expected))
                tabulo.key("Escape")
                self.assertEqual(tabulo.close(), 0, case)

    def test_a_missing_or_broken_catalog_leaves_the_texts_as_written(self):
        with open(catalog(), "rb") as f:
            good = f.read()
        self.addCleanup(lambda: open(catalog(), "wb").write(good))
        cases = [("broken", b"\x95\x04\x12\xde" + b"\xff" * 64), ("empty", b""), ("missing", None)]
        for case, content in cases:
            with self.subTest(case):
                if content is None:
                    os.remove(catalog())
                else:
                    with open(catalog(), "wb") as f:
                        f.write(content)
                tabulo = self.start_in(environment(LANG="it_IT.UTF-8"))
                self.assertTrue(tabulo.no_alert(), "%s: a box at start" % case)
                self.check_window(tabulo, WRITTEN, case)
                self.assertEqual(tabulo.close(), 0, case)

    def day_of_work(self, env):
        """An earlier archive renamed aside, three records, the lock file
        read while the archive is open, then Fine: what is left in the folder."""
        folder = tempfile.mkdtemp(prefix="tabulo-language-day-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, "archivio.txt"), "wb") as f:
            f.write(MARIO[1])
        tabulo = Tabulo(folder, env=env, binary=os.path.join(prefix, "bin", "tabulo"))
        self.addCleanup(tabulo.kill)
        self.create(tabulo)
        lock = os.path.join(folder, ".~lock.archivio.txt#")
        with open(lock, "rb") as f:
            lock_text = f.read()
        expected = b""
        for values, line in (MARIO, NICCOLO, LUCA):
            expected += line
            self.insert(tabulo, values, expected)
        tabulo.click_button("Fine")
        wait_for(lambda: not os.path.exists(lock), 5, "the lock file to go at Fine")
        self.assertEqual(tabulo.close(), 0)
        files = {}
        for name in os.listdir(folder):
            with open(os.path.join(folder, name), "rb") as f:
                files[DATED_NAME.sub("archivio-AAAAMMGG-HHMMSS.txt", name)] = f.read()
            if name.startswith("archivio-"):
                self.assertRegex(name, DATED_NAME)
        return files, lock_text

    def test_the_archive_holds_the_same_bytes_in_every_language(self):
        files_c, lock_c = self.day_of_work(environment(LC_ALL="C"))
        files_it, lock_it = self.day_of_work(environment(LANG="it_IT.UTF-8"))
        self.assertEqual(files_c, {"archivio.txt": MARIO[1] + NICCOLO[1] + LUCA[1],
                                   "archivio-AAAAMMGG-HHMMSS.txt": MARIO[1]})
        self.assertEqual(files_it, files_c)
        # The lock file: the same fields, the time in the same digits, and
        # the process it names said the same way, but for its own number
        # and start.
        fields_c, rest_c = lock_line_fields(lock_c.decode())
        fields_it, rest_it = lock_line_fields(lock_it.decode())
        for fields in (fields_c, fields_it):
            self.assertRegex(fields[3], LOCK_TIME, fields)
        self.assertEqual(fields_it[:3], fields_c[:3])

        def process_shown(profile):
            return re.sub(r"&pid=\d+&start=\d+$", "&pid=N&start=N", profile)
        self.assertEqual(process_shown(fields_it[4]), process_shown(fields_c[4]))
        self.assertEqual(rest_it, rest_c)


if __name__ == "__main__":
    unittest.main()
