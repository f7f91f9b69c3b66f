/*
 * Checks the main window against a fixed table of its form: texts, grid order and geometry, size,
 * starting state, menus, status bar, field operations and closing. FrameTest builds a new frame
 * for each test, and kControls supplies the names used to look controls up and the texts expected
 * in them. Menu events go straight to the frame's handler, which runs before the call returns, so
 * effects can be checked on the next line.
 */
#include "gui_fixture.h"

#include <wx/accel.h>
#include <wx/sizer.h>

namespace {

struct ControlCase {
    const char* name;
    const char* text; // label, or initial value of a field
};

// The form in the order it is built, which is also its reading order.
const ControlCase kControls[] = {
    {"ID_STATICTEXT1", "Nome"},
    {"ID_TEXTCTRL1", ""},
    {"ID_STATICTEXT2", "Cognome"},
    {"ID_TEXTCTRL2", ""},
    {"ID_STATICTEXT3", "Classe"},
    {"ID_TEXTCTRL3", ""},
    {"ID_STATICTEXT4", "Sezione"},
    {"ID_TEXTCTRL4", ""},
    {"ID_STATICTEXT5", "Data di Nascita"},
    {"ID_TEXTCTRL5", "GG/M/AAAA"},
    {"ID_BUTTON1", "Inserisci"},
    {"ID_BUTTON2", "Annulla"},
    {"ID_BUTTON3", "Fine"},
    {"ID_BUTTON4", "Visualizza DAti"},
};

TEST_F(FrameTest, ControlsCarryTheirTexts) {
    EXPECT_EQ(frame->GetTitle(), "");
    EXPECT_EQ(frame->GetWindowStyleFlag() & wxDEFAULT_FRAME_STYLE, wxDEFAULT_FRAME_STYLE);
    for (const auto& c : kControls) {
        wxWindow* control = Find(c.name);
        ASSERT_NE(control, nullptr) << c.name;
        const wxString text = dynamic_cast<wxTextCtrl*>(control)
                                  ? dynamic_cast<wxTextCtrl*>(control)->GetValue()
                                  : control->GetLabel();
        EXPECT_EQ(text, c.text) << c.name;
    }
}

TEST_F(FrameTest, GridFillsRowByRowFourCellsToARow) {
    auto* grid = dynamic_cast<wxGridSizer*>(frame->GetSizer());
    ASSERT_NE(grid, nullptr);
    // Stops the test on a mismatch, because the loops below use the indexes of kControls on the
    // grid. With fewer than 14 items, GetItem would return null for the missing ones and be
    // dereferenced.
    ASSERT_EQ(grid->GetItemCount(), std::size(kControls));
    // The cells in reading order: a screen reader and Tab go through them so.
    for (std::size_t i = 0; i < std::size(kControls); ++i) {
        const wxSizerItem* item = grid->GetItem(i);
        ASSERT_NE(item->GetWindow(), nullptr);
        EXPECT_EQ(item->GetWindow()->GetName(), kControls[i].name) << "cell " << i;
    }
    // On screen, controls are centred in their cells: the centres of a row
    // line up (to a pixel of rounding), each row lies below the last, and columns line up down the
    // grid.
    const auto centre = [&](std::size_t i) {
        // Halving whole numbers drops the remainder, hence the tolerance of 1 below. In a row 34
        // pixels high, a control 25 high starts at (34 - 25) / 2 = 4 and has its centre at 4 + 12
        // = 16, while one 34 high has it at 17.
        const wxRect r = grid->GetItem(i)->GetRect();
        return wxPoint(r.x + r.width / 2, r.y + r.height / 2);
    };
    // Index 0 has no predecessor, so the loop begins at 1. With 14 controls, new rows start at 4,
    // 8 and 12, and the last row holds just 12 and 13.
    for (std::size_t i = 1; i < std::size(kControls); ++i) {
        const wxPoint cell = centre(i);
        const wxPoint before = centre(i - 1);
        if (i % 4 == 0) {
            EXPECT_GT(cell.y, before.y) << kControls[i].name << " starts a new row";
        } else {
            EXPECT_NEAR(cell.y, before.y, 1) << kControls[i].name;
            EXPECT_GT(cell.x, before.x) << kControls[i].name;
        }
        // From the second row on, the cell four places back is the one directly above: index 9 is
        // compared with index 5.
        if (i >= 4) {
            EXPECT_NEAR(cell.x, centre(i - 4).x, 1) << kControls[i].name << " under its column";
        }
    }
}

TEST_F(FrameTest, WindowOpensAtTheGridsMinimumAndCannotShrink) {
    const wxSize fitted = frame->GetSize();
    EXPECT_EQ(frame->GetMinSize(), fitted);
    EXPECT_GE(frame->GetClientSize().x, frame->GetSizer()->GetMinSize().x);
    // Asks for half: a window of 600 by 400 is told to become 300 by 200 and must still measure at
    // least 600 by 400.
    frame->SetSize(fitted.x / 2, fitted.y / 2);
    EXPECT_GE(frame->GetSize().x, fitted.x);
    EXPECT_GE(frame->GetSize().y, fitted.y);
}

TEST_F(FrameTest, StartsWithFieldsLockedAndEverythingElseAvailable) {
    for (const auto& c : kControls) {
        const bool isField = dynamic_cast<wxTextCtrl*>(Find(c.name)) != nullptr;
        EXPECT_EQ(Find(c.name)->IsEnabled(), !isField) << c.name;
    }
    for (long id : {ID_MENUITEM_CREATE, ID_MENUITEM_QUIT, ID_MENUITEM_ABOUT})
        EXPECT_TRUE(MenuItem(id)->IsEnabled()) << "menu item " << id;
}

TEST_F(FrameTest, MenusCarryTheirTextsHelpAndAccelerators) {
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_EQ(bar->GetMenuCount(), 2u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&File");
    EXPECT_EQ(bar->GetMenuLabel(1), "Help");
    EXPECT_EQ(bar->GetMenu(0)->GetMenuItemCount(), 2u);
    EXPECT_EQ(bar->GetMenu(1)->GetMenuItemCount(), 1u);

    const struct {
        long id;
        int menu;
        const char* label;
        const char* help;
        int accelFlags;
        int accelKey;
    } cases[] = {
        {ID_MENUITEM_CREATE, 0, "Crea Archivio", "", 0, 0},
        {ID_MENUITEM_QUIT, 0, "Quit\tAlt-F4", "Quit the application", wxACCEL_ALT, WXK_F4},
        {ID_MENUITEM_ABOUT, 1, "About\tF1", "Show info about this application", wxACCEL_NORMAL,
         WXK_F1},
    };
    for (const auto& c : cases) {
        wxMenuItem* item = MenuItem(c.id);
        ASSERT_NE(item, nullptr) << c.label;
        EXPECT_EQ(item->GetMenu(), bar->GetMenu(c.menu)) << c.label;
        EXPECT_EQ(item->GetItemLabel(), c.label);
        EXPECT_EQ(item->GetHelp(), c.help) << c.label;
        EXPECT_EQ(item->GetKind(), wxITEM_NORMAL) << c.label;
        // GetAccel hands over a new object that the caller must delete, or null when the item has
        // no shortcut.
        std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
        if (c.accelKey == 0) {
            EXPECT_EQ(accel, nullptr) << c.label;
            continue;
        }
        ASSERT_NE(accel, nullptr) << c.label;
        EXPECT_EQ(accel->GetFlags(), c.accelFlags) << c.label;
        EXPECT_EQ(accel->GetKeyCode(), c.accelKey) << c.label;
    }
}

TEST_F(FrameTest, StatusBarHasOneVariableField) {
    // One field as wide as the window: a long text has the whole bar.
    wxStatusBar* bar = frame->GetStatusBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetFieldsCount(), 1);
    // A negative width marks a variable field that shares the free space; a fixed field would give
    // its pixels here.
    EXPECT_EQ(bar->GetStatusWidth(0), -1);
    // Until Crea Archivio it names the folder the archive will be created in.
    EXPECT_TRUE(Status().StartsWith(wxString::FromUTF8("L'archivio sar\xC3\xA0 creato in /")))
        << Status();
}

TEST_F(FrameTest, MenuHelpShowsInTheStatusBar) {
    const struct {
        long id;
        const char* shown;
    } cases[] = {{ID_MENUITEM_QUIT, "Quit the application"}, {ID_MENUITEM_CREATE, ""}};
    for (const auto& c : cases) {
        // A known text comes first so that the empty help of ID_MENUITEM_CREATE has something to
        // replace: the bar must go from "before" to blank.
        frame->SetStatusText("before");
        wxMenuEvent highlight(wxEVT_MENU_HIGHLIGHT, static_cast<int>(c.id));
        highlight.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(highlight);
        EXPECT_EQ(Status(), c.shown) << "item " << c.id;
    }
}

// Puts a distinct text into every control, runs `operation`, and reports
// which controls then differ from what was put there.
template <class Change>
std::vector<std::string> ControlsTouchedBy(wxWindow* frame, Change operation) {
    std::vector<std::string> touched;
    for (const auto& c : kControls) {
        wxWindow* control = wxWindow::FindWindowByName(c.name, frame);
        // Locking comes first so that being enabled afterwards counts as a change. An operation
        // that just disables controls would report nothing, so callers must check that case
        // directly.
        control->Enable(false);
        // Labels and buttons keep their own text, which the comparison after the operation takes
        // from kControls.
        if (auto* text = dynamic_cast<wxTextCtrl*>(control))
            text->SetValue("text");
    }
    operation();
    for (const auto& c : kControls) {
        wxWindow* control = wxWindow::FindWindowByName(c.name, frame);
        auto* text = dynamic_cast<wxTextCtrl*>(control);
        const bool changed = control->IsEnabled() || (text && text->GetValue() != "text") ||
                             (!text && control->GetLabel() != c.text);
        if (changed)
            touched.push_back(c.name);
    }
    return touched;
}

TEST_F(FrameTest, FormOperationsTouchExactlyTheFiveFields) {
    const std::vector<std::string> fields(std::begin(kFieldNames), std::end(kFieldNames));

    auto enabled = ControlsTouchedBy(frame, [&] { frame->EnableEntryFields(true); });
    EXPECT_EQ(enabled, fields);
    for (const char* name : kFieldNames)
        EXPECT_EQ(Find<wxTextCtrl>(name)->GetValue(), "text") << name << " keeps its text";

    // The helper locks the fields and writes "text" into them again, so nothing carries over from
    // the enabling above.
    auto cleared = ControlsTouchedBy(frame, [&] { frame->ClearEntryFields(); });
    // Clearing works on locked fields and leaves them locked.
    for (const char* name : kFieldNames) {
        EXPECT_EQ(Find<wxTextCtrl>(name)->GetValue(), "") << name;
        EXPECT_FALSE(Find(name)->IsEnabled()) << name;
    }
    EXPECT_EQ(cleared, fields);

    frame->ClearEntryFields();
    for (const char* name : kFieldNames)
        EXPECT_EQ(Find<wxTextCtrl>(name)->GetValue(), "") << "clearing twice: " << name;

    // The fields are locked at this point, so enabling them first makes the second call a real
    // change.
    frame->EnableEntryFields(true);
    frame->EnableEntryFields(false);
    for (const char* name : kFieldNames)
        EXPECT_FALSE(Find(name)->IsEnabled()) << name;
}

TEST_F(FrameTest, AboutShowsTheToolkitBuild) {
    EXPECT_EQ(BuildInfoText(), wxString(wxVERSION_STRING) + "-Linux-Unicode build");
    EXPECT_EQ(BuildInfoText(),
              wxString::Format("wxWidgets %d.%d.%d-Linux-Unicode build", wxMAJOR_VERSION,
                               wxMINOR_VERSION, wxRELEASE_NUMBER));
    // The expectation answers the box in place of a user, so the call does not wait; it also fails
    // if no box appears.
    wxTEST_DIALOG(Menu(ID_MENUITEM_ABOUT),
                  ExpectMessageBox(BuildInfoText(), "Welcome to...", wxICON_INFORMATION));
    // Nothing else changes.
    EXPECT_FALSE(Field(0)->IsEnabled());
    EXPECT_EQ(Field(4)->GetValue(), "GG/M/AAAA");
}

TEST_F(FrameTest, EveryCloseRequestDestroysTheFrameOnce) {
    for (const bool force : {false, true}) {
        int destroyed = 0;
        // Destroy events of child windows travel up to the frame too, so the event's object is
        // compared to count the frame alone. The handler reads the frame member when it runs, so
        // that member must not be replaced before ProcessIdle.
        frame->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& event) {
            if (event.GetEventObject() == frame)
                ++destroyed;
            event.Skip();
        });
        EXPECT_TRUE(frame->Close(force)) << "never vetoed, force " << force;
        // Closing a top-level window schedules its deletion; ProcessIdle then carries it out, and
        // destroyed goes from 0 to 1.
        EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame)) << "force " << force;
        wxTheApp->ProcessIdle();
        EXPECT_EQ(destroyed, 1) << "force " << force;
        // The old pointer is dangling by now. The second round needs a new frame, and null after
        // the last makes TearDown skip its Destroy call.
        frame = force ? nullptr : new TabuloFrame(nullptr, wxID_ANY);
    }
}

} // namespace
