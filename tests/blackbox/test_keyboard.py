"""A whole morning of records from the keyboard alone, with real key presses."""
import subprocess
import unittest

import pyatspi

from tabulo_driver import (FIELD_LABELS, MARIO, TabuloTestCase, descendants, is_enabled, states,
                           text_of, wait_for)


def focused(accessible):
    return states(accessible).contains(pyatspi.STATE_FOCUSED)


class KeyboardTest(TabuloTestCase):
    def create_from_the_keyboard(self, tabulo):
        """Alt+F opens the File menu on its first item; the arrows walk it."""
        def selected(name):
            item = tabulo.find(pyatspi.ROLE_MENU_ITEM, name)
            return lambda: states(item).contains(pyatspi.STATE_SELECTED)

        tabulo.key("alt+f")
        wait_for(selected("Crea Archivio"), 5, "the File menu")
        tabulo.key("Down")
        wait_for(selected("Quit"), 5, "Down to Quit")
        tabulo.key("Up")
        wait_for(selected("Crea Archivio"), 5, "Up to Crea Archivio")
        tabulo.key("Return")
        wait_for(lambda: is_enabled(tabulo.field("Nome")), 5, "the form to unlock")

    def expect_focus(self, tabulo, accessible, what):
        wait_for(lambda: focused(accessible), 5, "focus in " + what)

    def close_box_from_the_keyboard(self, tabulo):
        tabulo.focus_window()
        tabulo.answer_from_the_keyboard("Return")
        # There is no window manager here to hand the main window its focus
        # back once the box is gone, so do its part.
        tabulo.focus_window()

    def test_three_records_with_tab_and_enter_only(self):
        tabulo = self.start()
        self.create_from_the_keyboard(tabulo)
        nome = tabulo.field("Nome")
        self.expect_focus(tabulo, nome, "Nome after Crea Archivio")

        records = [
            MARIO,
            (["Niccolò", "D'Amato", "2", "C", "1/10/2007"],
             "D'Amato\tNiccolò\t2\tC\t1/10/2007\n".encode()),
            (["Zoë", "Đặng", "5", "A", "30/1/2005"], "Đặng\tZoë\t5\tA\t30/1/2005\n".encode()),
        ]
        expected = b""
        for values, line in records:
            for index, value in enumerate(values):
                self.expect_focus(tabulo, tabulo.field(FIELD_LABELS[index]), FIELD_LABELS[index])
                tabulo.type(value)
                if index < 4:
                    tabulo.key("Tab")
            tabulo.key("Return")
            expected += line
            wait_for(lambda: tabulo.archive() == expected, 5, "the record on disk")
            self.expect_focus(tabulo, nome, "Nome after the insert")
            self.assertEqual(tabulo.values(), [""] * 5)

    def test_typing_straight_on_after_enter_starts_the_next_record(self):
        tabulo = self.start()
        self.create_from_the_keyboard(tabulo)
        self.expect_focus(tabulo, tabulo.field("Nome"), "Nome")
        # One xdotool call: no pause between Enter and the next record's first letters.
        tabulo.focus_window()
        subprocess.run(["xdotool", "type", "--delay", "20", "--",
                        "\t".join(MARIO[0]) + "\nLuigi"], check=True)
        wait_for(lambda: tabulo.archive() == MARIO[1], 5, "the first record")
        wait_for(lambda: text_of(tabulo.field("Nome")) == "Luigi", 5, "Luigi in Nome")
        self.assertEqual(tabulo.values(), ["Luigi", "", "", "", ""])

    def test_typing_into_the_date_replaces_the_hint(self):
        tabulo = self.start()
        self.create_from_the_keyboard(tabulo)
        date = tabulo.field("Data di Nascita")
        tabulo.key("Tab", "Tab", "Tab", "Tab")
        self.expect_focus(tabulo, date, "the date field")
        tabulo.type("12/5/2006")
        wait_for(lambda: text_of(date) == "12/5/2006", 5, "the date to be replaced")
        # Backwards too.
        tabulo.key("Tab")
        self.expect_focus(tabulo, tabulo.button("Inserisci"), "Inserisci after the fields")
        tabulo.key("shift+Tab")
        self.expect_focus(tabulo, date, "the date field again")
        tabulo.type("1/1/2001")
        wait_for(lambda: text_of(date) == "1/1/2001", 5, "the date to be replaced again")

    def test_enter_in_each_field_inserts(self):
        tabulo = self.start()
        self.create_from_the_keyboard(tabulo)
        expected = b""
        for index, label in enumerate(FIELD_LABELS):
            for _ in range(index):
                tabulo.key("Tab")
            self.expect_focus(tabulo, tabulo.field(label), label)
            tabulo.type("x")
            tabulo.key("Return")
            fields = [""] * 5
            fields[index] = "x"
            if index < 4 and not expected:
                fields[4] = "GG/M/AAAA"
            record = [fields[1], fields[0], fields[2], fields[3], fields[4]]
            expected += ("\t".join(record) + "\n").encode()
            wait_for(lambda: tabulo.archive() == expected, 5, "Enter in " + label)

    def test_a_refused_record_keeps_focus_and_text(self):
        tabulo = self.start()
        self.create_from_the_keyboard(tabulo)
        tabulo.click_button("Fine")
        cognome = tabulo.field("Cognome")
        tabulo.click(cognome)
        self.expect_focus(tabulo, cognome, "Cognome")
        tabulo.type("Rossi")
        tabulo.key("Return")
        caption, _, _ = tabulo.alert()
        self.assertEqual(caption, "Attenzione")
        self.close_box_from_the_keyboard(tabulo)
        self.expect_focus(tabulo, cognome, "Cognome after the box")
        self.assertEqual(text_of(cognome), "Rossi")
        self.assertEqual(tabulo.archive(), b"")

    def test_accelerators_work_from_inside_a_field(self):
        tabulo = self.start()
        self.create_from_the_keyboard(tabulo)
        self.expect_focus(tabulo, tabulo.field("Nome"), "Nome")
        tabulo.key("F1")
        caption, _, _ = tabulo.alert()
        self.assertEqual(caption, "Welcome to...")
        self.close_box_from_the_keyboard(tabulo)
        self.expect_focus(tabulo, tabulo.field("Nome"), "Nome after About")
        tabulo.key("alt+F4")
        self.assertEqual(tabulo.wait(), 0)

    def test_every_field_is_labelled_for_screen_readers(self):
        tabulo = self.start()
        texts = descendants(tabulo.frame, pyatspi.ROLE_TEXT)
        self.assertEqual(len(texts), 5)
        for label in FIELD_LABELS:
            field = tabulo.field(label)
            relations = [r for r in field.getRelationSet()
                         if r.getRelationType() == pyatspi.RELATION_LABELLED_BY]
            self.assertEqual(len(relations), 1, label)
            self.assertEqual([relations[0].getTarget(i).name
                              for i in range(relations[0].getNTargets())], [label])
            self.assertEqual(relations[0].getTarget(0).getRole(), pyatspi.ROLE_LABEL)


if __name__ == "__main__":
    unittest.main()
