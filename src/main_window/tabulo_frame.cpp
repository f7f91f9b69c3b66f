#include "tabulo_frame.h"

#include "box_guard.h"
#include "field_focus.h"
#include "share_call.h"
#include "student_record.h"
#include "tabulo_status_bar.h"
#include "tabulo_text_size.h"

#include <gtk/gtk.h>

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// The identifiers come before the event table so that its entry is built from
// the allocated value.
const long ID_STATICTEXT1 = wxNewId();
const long ID_TEXTCTRL1 = wxNewId();
const long ID_STATICTEXT2 = wxNewId();
const long ID_TEXTCTRL2 = wxNewId();
const long ID_STATICTEXT3 = wxNewId();
const long ID_TEXTCTRL3 = wxNewId();
const long ID_STATICTEXT4 = wxNewId();
const long ID_TEXTCTRL4 = wxNewId();
const long ID_STATICTEXT5 = wxNewId();
const long ID_TEXTCTRL5 = wxNewId();
const long ID_BUTTON1 = wxNewId();
const long ID_BUTTON2 = wxNewId();
const long ID_BUTTON3 = wxNewId();
const long ID_BUTTON4 = wxNewId();
const long ID_MENUITEM_CREATE = wxNewId();
const long ID_MENUITEM_QUIT = wxNewId();
const long ID_MENUITEM_ABOUT = wxNewId();
const long ID_STATUSBAR1 = wxNewId();

wxBEGIN_EVENT_TABLE(TabuloFrame, wxFrame)
    EVT_MENU(ID_MENUITEM_CREATE, TabuloFrame::OnCreateArchive)
wxEND_EVENT_TABLE()

namespace {

constexpr int kCellFlags = wxALL | wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL;
constexpr int kCellBorder = 5;

} // namespace

TabuloFrame::TabuloFrame(wxWindow* parent, wxWindowID /*id*/) {
    Create(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE,
           "wxID_ANY");
    // The title stays empty; a screen reader still says which program this is.
    atk_object_set_name(gtk_widget_get_accessible(GetHandle()), "Tabulo");

    auto* gridSizer = new wxGridSizer(5, 4, 0, 0);

    // Each label is created right before its field: GTK then names the field
    // after the label for screen readers.
    const auto label = [&](long id, const wxString& text, const char* name) {
        auto* control = new wxStaticText(this, id, text, wxDefaultPosition, wxDefaultSize, 0, name);
        gridSizer->Add(control, 1, kCellFlags, kCellBorder);
        return control;
    };
    const auto field = [&](long id, const wxString& value, const char* name) {
        auto* control = new wxTextCtrl(this, id, value, wxDefaultPosition, wxDefaultSize, 0,
                                       wxDefaultValidator, name);
        gridSizer->Add(control, 1, kCellFlags, kCellBorder);
        return control;
    };
    const auto button = [&](long id, const wxString& text, const char* name) {
        auto* control = new wxButton(this, id, text, wxDefaultPosition, wxDefaultSize, 0,
                                     wxDefaultValidator, name);
        gridSizer->Add(control, 1, kCellFlags, kCellBorder);
        return control;
    };

    nameLabel = label(ID_STATICTEXT1, _("Nome"), "ID_STATICTEXT1");
    nameText = field(ID_TEXTCTRL1, wxEmptyString, "ID_TEXTCTRL1");
    surnameLabel = label(ID_STATICTEXT2, _("Cognome"), "ID_STATICTEXT2");
    surnameText = field(ID_TEXTCTRL2, wxEmptyString, "ID_TEXTCTRL2");
    classLabel = label(ID_STATICTEXT3, _("Classe"), "ID_STATICTEXT3");
    classText = field(ID_TEXTCTRL3, wxEmptyString, "ID_TEXTCTRL3");
    sectionLabel = label(ID_STATICTEXT4, _("Sezione"), "ID_STATICTEXT4");
    sectionText = field(ID_TEXTCTRL4, wxEmptyString, "ID_TEXTCTRL4");
    birthDateLabel = label(ID_STATICTEXT5, _("Data di Nascita"), "ID_STATICTEXT5");
    birthDateText = field(ID_TEXTCTRL5, _("GG/M/AAAA"), "ID_TEXTCTRL5");
    insertButton = button(ID_BUTTON1, _("Inserisci"), "ID_BUTTON1");
    cancelButton = button(ID_BUTTON2, _("Annulla"), "ID_BUTTON2");
    doneButton = button(ID_BUTTON3, _("Fine"), "ID_BUTTON3");
    viewButton = button(ID_BUTTON4, _("Visualizza DAti"), "ID_BUTTON4");

    SetSizer(gridSizer);

    auto* menuBar = new wxMenuBar();
    auto* fileMenu = new wxMenu();
    createArchiveItem = new wxMenuItem(fileMenu, ID_MENUITEM_CREATE, _("Crea Archivio"),
                                       wxEmptyString, wxITEM_NORMAL);
    fileMenu->Append(createArchiveItem);
    fileMenu->Append(new wxMenuItem(fileMenu, ID_MENUITEM_QUIT, _("Quit\tAlt-F4"),
                                    _("Quit the application"), wxITEM_NORMAL));
    menuBar->Append(fileMenu, _("&File"));
    auto* helpMenu = new wxMenu();
    helpMenu->Append(new wxMenuItem(helpMenu, ID_MENUITEM_ABOUT, _("About\tF1"),
                                    _("Show info about this application"), wxITEM_NORMAL));
    menuBar->Append(helpMenu, _("Help"));
    SetMenuBar(menuBar);

    statusBar = new TabuloStatusBar(this, ID_STATUSBAR1, wxSTB_ELLIPSIZE_MIDDLE | wxSTB_SHOW_TIPS,
                                    "ID_STATUSBAR1");
    const int widths[1] = {-1};
    const int styles[1] = {wxSB_NORMAL};
    statusBar->SetFieldsCount(1, widths);
    statusBar->SetStatusStyles(1, styles);
    SetStatusBar(statusBar);
    shareCall = std::make_unique<ShareCall>(*this, *statusBar);
    shareCall->SetOnLateAnswer([this] { TakeLateAnswer(); });

    textSize = std::make_unique<TabuloTextSize>(
        *this, *statusBar,
        std::vector<wxTextCtrl*>{nameText, surnameText, classText, sectionText, birthDateText},
        *birthDateText, _("GG/M/AAAA"));
    gridSizer->Fit(this);
    gridSizer->SetSizeHints(this);

    Connect(ID_BUTTON1, wxEVT_BUTTON, wxCommandEventHandler(TabuloFrame::OnInsert));
    Connect(ID_BUTTON2, wxEVT_BUTTON, wxCommandEventHandler(TabuloFrame::OnCancel));
    Connect(ID_BUTTON3, wxEVT_BUTTON, wxCommandEventHandler(TabuloFrame::OnDone));
    Connect(ID_BUTTON4, wxEVT_BUTTON, wxCommandEventHandler(TabuloFrame::OnViewData));
    Connect(ID_MENUITEM_QUIT, wxEVT_MENU, wxCommandEventHandler(TabuloFrame::OnQuit));
    Connect(ID_MENUITEM_ABOUT, wxEVT_MENU, wxCommandEventHandler(TabuloFrame::OnAbout));
    Connect(wxID_ANY, wxEVT_CLOSE_WINDOW, wxCloseEventHandler(TabuloFrame::OnClose));

    // Enter in any field saves the record, as a click on "Inserisci" does. The
    // key is taken here rather than left to the default button, which GTK
    // clicks only after showing it pressed for a quarter of a second: long
    // enough for a fast typist's next record to land in the old one.
    insertButton->SetDefault();
    Bind(wxEVT_CHAR_HOOK, &TabuloFrame::OnCharHook, this);
    for (wxTextCtrl* field : {nameText, surnameText, classText, sectionText, birthDateText}) {
        field->Bind(wxEVT_KILL_FOCUS, &TabuloFrame::OnFieldKillFocus, this);
        SelectOnFocusWithCursorAtStart(*field);
    }

    // Every box the window shows comes after a key or a click.
    BoxGuard::Install();

    EnableEntryFields(false);
    ShowArchiveFolder();
}

TabuloFrame::~TabuloFrame() = default;

void TabuloFrame::OnCharHook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    const bool enter = (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !event.HasAnyModifiers();
    if (!enter || !IsEntryField(FindFocus())) {
        event.Skip();
        return;
    }
    wxCommandEvent click(wxEVT_BUTTON, insertButton->GetId());
    click.SetEventObject(insertButton);
    insertButton->GetEventHandler()->ProcessEvent(click);
}

void TabuloFrame::OnFieldKillFocus(wxFocusEvent& event) {
    // A field left behind keeps its cursor at the start, where the focus
    // finds it again (SelectOnFocusWithCursorAtStart): clearing it later
    // then moves no cursor, which a screen reader would take for the focus.
    // A field whose text is selected has it there already, and is left as
    // it is: taking its selection away is heard as "text unselected".
    auto* const field = static_cast<wxTextCtrl*>(event.GetEventObject());
    long from = 0;
    long to = 0;
    field->GetSelection(&from, &to);
    if (from == to)
        field->SetInsertionPoint(0);
    event.Skip();
}

void TabuloFrame::ShowStatus(const wxString& text) {
    SetStatusText(text);
    statusBar->Announce(text);
}

void TabuloFrame::EnableEntryFields(bool enable) {
    nameText->Enable(enable);
    surnameText->Enable(enable);
    birthDateText->Enable(enable);
    sectionText->Enable(enable);
    classText->Enable(enable);
}

void TabuloFrame::ClearEntryFields() {
    // An empty field is left alone: GTK would lay its text out again all the
    // same, the dearest part of an insert on a local disk.
    for (wxTextCtrl* field : {nameText, surnameText, classText, sectionText, birthDateText})
        if (!field->IsEmpty())
            field->SetValue(wxEmptyString);
}
