"""The built program with a real screen reader: Orca, with speech-dispatcher
writing what it would say to a file, a window manager, and real keys through
XTEST (keys sent to a window directly never reach Orca)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from tabulo_driver import TabuloTestCase, is_enabled, stop_process, wait_for

WORK = ""
SPOKEN = ""
services = []


def start(command, **kwargs):
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               **kwargs)
    services.append(process)
    return process


def speech_dispatcher_config():
    """A speech-dispatcher whose only voice appends each text to SPOKEN."""
    config = os.path.join(WORK, "speechd")
    os.makedirs(os.path.join(config, "modules"))
    with open(os.path.join(config, "speechd.conf"), "w") as conf:
        conf.write('AddModule "transcript" "sd_generic" "transcript.conf"\n'
                   'DefaultModule "transcript"\n'
                   'AudioOutputMethod "alsa"\n'
                   'AudioALSADevice "null"\n'
                   'Timeout 0\n')
    with open(os.path.join(config, "modules", "transcript.conf"), "w") as conf:
        conf.write('GenericExecuteSynth "printf \'%%s\\\\n\' \\\'$DATA\\\' >> %s"\n' % SPOKEN
                   + 'AddVoice "en" "MALE1" "transcript"\n'
                   'GenericLanguage "en" "en" "utf-8"\n'
                   # Orca 48 asks for the locale's language, "c" in the C locale;
                   # any language without a line here is recoded to Latin-1.
                   'GenericLanguage "c" "c" "utf-8"\n')
    return config


def other_orcas():
    """Orca's own test before it starts: any process of this user named
    orca, anywhere on the machine (pgrep -u UID -x orca); each as "pid: command"."""
    found = subprocess.run(["pgrep", "-u", str(os.getuid()), "-x", "-a", "orca"],
                           stdout=subprocess.PIPE, text=True).stdout
    return [line for line in found.splitlines() if line.strip()]


def setUpModule():
    global WORK, SPOKEN
    for tool in ("orca", "speech-dispatcher", "openbox", "xdotool", "pgrep"):
        if not shutil.which(tool):
            print("SKIPPED: %s is not installed" % tool)
            sys.exit(77)  # CTest's skip code
    # Orca refuses to start beside another of the same user, wherever it
    # runs: said now, rather than after a minute of waiting for each case.
    in_the_way = other_orcas()
    if in_the_way:
        print("SKIPPED: another Orca of this user runs, and Orca will not start beside it: "
              + "; ".join(in_the_way))
        sys.exit(77)
    WORK = tempfile.mkdtemp(prefix="tabulo-orca-")
    SPOKEN = os.path.join(WORK, "spoken.txt")
    # Run even when a step below fails, which tearDownModule would not be.
    unittest.addModuleCleanup(end_services)
    os.environ["SPEECHD_ADDRESS"] = "unix_socket:" + os.path.join(WORK, "speechd.sock")
    open(SPOKEN, "w").close()
    start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    start(["openbox", "--sm-disable"])
    os.makedirs(os.path.join(WORK, "log"))
    # SIGPIPE ignored, as a desktop session has it: speech-dispatcher 0.12
    # also starts its espeak-ng fallback, which finds no sound card here and
    # dies, and the write to its pipe would kill the dispatcher too.
    start(["speech-dispatcher", "-s", "-t", "0", "-C", speech_dispatcher_config(),
           "-c", "unix_socket", "-S", os.path.join(WORK, "speechd.sock"),
           "-L", os.path.join(WORK, "log")], restore_signals=False)
    os.makedirs(os.path.join(WORK, "orca"))


def end_services():
    while services:
        stop_process(services.pop())
    if os.environ.get("TABULO_KEEP_ORCA_LOG"):
        print("Orca's files are in", WORK)
    else:
        shutil.rmtree(WORK, True)


def start_orca(name):
    """A new Orca, listening once it has entered its event loop. Orca 43 says
    "Screen reader on" then; Orca 48 may not, but its debug log says it all
    the same ("Starting ATSPI registry", "Starting Atspi main event loop")."""
    debug_log = os.path.join(WORK, "orca-debug-%s.txt" % name)
    mark = len(spoken())
    orca = subprocess.Popen(["orca", "-u", os.path.join(WORK, "orca"), "-d", "braille",
                             "-d", "braille-monitor", "-d", "main-window",
                             "--debug-file", debug_log],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def listens():
        if orca.poll() is not None:
            raise AssertionError("Orca ended at start (status %s); in its way: %s"
                                 % (orca.returncode, "; ".join(other_orcas()) or "nothing"))
        if "Screen reader on" in spoken()[mark:]:
            return True
        try:
            with open(debug_log, encoding="utf-8", errors="replace") as log:
                return "ORCA: Starting Atspi" in log.read().replace("ATSPI", "Atspi")
        except FileNotFoundError:
            return False
    wait_for(listens, 60, "Orca to start listening")
    return orca


def spoken():
    with open(SPOKEN, encoding="utf-8", errors="replace") as transcript:
        return transcript.read()


class ScreenReaderTest(TabuloTestCase):
    def setUp(self):
        super().setUp()
        # An Orca of its own for each test: one that saw the previous test's
        # window go may keep that window's objects as the place of the focus
        # (seen with Orca 48), which no desktop does to a program just started.
        self.addCleanup(stop_process, start_orca(self._testMethodName))
        self.mark = len(spoken())

    def said(self):
        """What Orca has said since the mark."""
        return spoken()[self.mark:]

    def hears(self, text, what, timeout=10):
        try:
            wait_for(lambda: text in self.said(), timeout, what)
        except AssertionError:
            self.fail("Orca never said %r (%s); it said:\n%s" % (text, what, self.said()))
        self.mark += self.said().index(text) + len(text)

    def hears_all(self, texts, what, timeout=10):
        try:
            wait_for(lambda: all(t in self.said() for t in texts), timeout, what)
        except AssertionError:
            self.fail("Orca never said all of %r (%s); it said:\n%s" % (texts, what, self.said()))
        self.mark += max(self.said().index(t) + len(t) for t in texts)

    def keys(self, *keys):
        # Through XTEST, from where the focus is, as a person's keyboard.
        subprocess.run(["xdotool", "key", *keys], check=True)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "30", "--", text], check=True)

    def read_status_bar(self):
        # Orca+KP_Enter twice in quick succession, in the desktop layout.
        self.keys("Insert+KP_Enter", "Insert+KP_Enter")

    def start_with_archive(self):
        tabulo = self.start()
        self.hears("Tabulo", "the program's name when its window opens")
        self.keys("alt+f")
        self.hears("Crea Archivio", "the File menu")
        self.keys("Return")
        wait_for(lambda: is_enabled(tabulo.field("Nome")), 5, "the form to unlock")
        self.hears("Archivio: ", "the new archive")
        return tabulo

    def type_mario_rossi_up_to_the_date(self):
        """Mario Rossi, 3, B typed field by field, each label heard on the way."""
        self.type("Mario")
        for label, value in (("Cognome", "Rossi"), ("Classe", "3"), ("Sezione", "B")):
            self.keys("Tab")
            self.hears(label + " text", "the label when tabbing into its field")
            self.type(value)

    def test_each_record_is_heard_as_saved(self):
        tabulo = self.start_with_archive()
        self.type_mario_rossi_up_to_the_date()
        # The date field selects its hint as it takes the focus, and its
        # label is said all the same.
        self.keys("Tab")
        self.hears("Data di Nascita text", "the date field's label")
        self.hears("GG/M/AAAA", "the date hint")
        self.keys("Return")
        wait_for(lambda: tabulo.archive() == b"Rossi\tMario\t3\tB\tGG/M/AAAA\n", 5, "the record")
        # Both, in either order: the field the focus went back to, and the count.
        self.hears_all(["Nome text", "Record salvati: 1"], "the saved record and the focus")

        self.read_status_bar()
        self.hears("Record salvati: 1", "read status bar after the insert")

        self.keys("Return")  # an empty record, from Nome
        self.hears("Record salvati: 2", "the second record announced")

    def test_each_field_is_named_when_the_focus_comes_back_to_it(self):
        tabulo = self.start_with_archive()
        self.type_mario_rossi_up_to_the_date()
        self.keys("Tab")
        self.hears("Data di Nascita text", "the date field's label")
        # Back to mend a field, and on again: each holds its text, and the
        # field left gives its selection up to the next one unheard.
        walk = len(spoken())
        for keys, label in (("shift+Tab", "Sezione"), ("shift+Tab", "Classe"),
                            ("shift+Tab", "Cognome"), ("Tab", "Classe"), ("Tab", "Sezione"),
                            ("Tab", "Data di Nascita")):
            self.keys(keys)
            self.hears(label + " text", "the label on %s back into a field that holds text"
                       % keys)
        self.keys("Return")
        wait_for(lambda: tabulo.archive() == b"Rossi\tMario\t3\tB\tGG/M/AAAA\n", 5, "the record")
        self.hears_all(["Nome text", "Record salvati: 1"], "the saved record and the focus")
        # Once more after a save: back from Cognome to Nome.
        self.type("Luca")
        self.keys("Tab")
        self.hears("Cognome text", "Cognome in the second record")
        self.keys("shift+Tab")
        self.hears("Nome text", "Nome again, holding Luca")
        # Nothing the keys did not ask for: no selection heard taken away,
        # nor the date field's hint heard deleted as the form clears.
        for unasked in ("unselected", "selection deleted"):
            self.assertNotIn(unasked, spoken()[walk:].lower(),
                             "from the walk back through the fields on")

    def test_the_status_bar_can_be_read_at_any_time(self):
        self.start_with_archive()
        self.read_status_bar()
        self.hears("Archivio: ", "read status bar before any insert")

    def test_a_refused_record_is_heard(self):
        tabulo = self.start_with_archive()
        tabulo.click_button("Fine")
        self.hears("Archivio chiuso: 0 record", "Fine announced")
        tabulo.click(tabulo.field("Cognome"))
        self.type("Rossi")
        self.keys("Return")
        self.hears("il record non è stato salvato", "the warning box's text")
        tabulo.alert()
        tabulo.answer_from_the_keyboard("Return")
        self.keys("alt+F4")
        self.assertEqual(tabulo.wait(), 0)
        self.assertEqual(tabulo.stderr, b"", "nothing on stderr")


if __name__ == "__main__":
    unittest.main()
