// The program's one window: the form, its menus and status bar.
#pragma once

#include <wx/frame.h>

#include <functional>
#include <memory>
#include <string>

class wxButton;
class wxCloseEvent;
class wxCommandEvent;
class wxFocusEvent;
class wxKeyEvent;
class wxMenuItem;
class wxStaticText;
class wxStatusBar;
class wxTextCtrl;
class ShareCall;
class TabuloStatusBar;
class TabuloTextSize;

// Allocated in this order at start-up, so their values increase in this order.
extern const long ID_STATICTEXT1;
extern const long ID_TEXTCTRL1;
extern const long ID_STATICTEXT2;
extern const long ID_TEXTCTRL2;
extern const long ID_STATICTEXT3;
extern const long ID_TEXTCTRL3;
extern const long ID_STATICTEXT4;
extern const long ID_TEXTCTRL4;
extern const long ID_STATICTEXT5;
extern const long ID_TEXTCTRL5;
extern const long ID_BUTTON1;
extern const long ID_BUTTON2;
extern const long ID_BUTTON3;
extern const long ID_BUTTON4;
extern const long ID_MENUITEM_CREATE;
extern const long ID_MENUITEM_QUIT;
extern const long ID_MENUITEM_ABOUT;
extern const long ID_STATUSBAR1;

// The text of the About box.
wxString BuildInfoText();

class TabuloFrame : public wxFrame {
public:
    // `id` is accepted for the usual constructor shape; the frame is always wxID_ANY.
    TabuloFrame(wxWindow* parent, wxWindowID id = wxID_ANY);
    ~TabuloFrame() override;

    void EnableEntryFields(bool enable);
    void ClearEntryFields();

    // The folder the program was started on could not be entered: says
    // `problem` now and at every Crea Archivio, which then creates nothing,
    // rather than an archive in another folder.
    void RefuseStartFolder(const wxString& folder, const wxString& problem);
    // Names the copies of records that earlier sessions on a share left on
    // this computer, if there are any.
    void ReportLeftCopies();

private:
    friend void ReadRecordFromForm(const TabuloFrame& frame);

    // Window commands.
    void OnAbout(wxCommandEvent& event);
    void OnQuit(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);

    // Archive commands.
    void OnCreateArchive(wxCommandEvent& event);
    void OnInsert(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnDone(wxCommandEvent& event);
    void OnViewData(wxCommandEvent& event);

    void OnCharHook(wxKeyEvent& event);
    void OnFieldKillFocus(wxFocusEvent& event);

    // Names the folder Crea Archivio will create the archive in.
    void ShowArchiveFolder();
    // Says again why the start folder cannot be used; true if it cannot.
    bool ReportUnusableFolder();

    void ShowArchiveMessage(const wxString& message, const wxString& caption, long icon);
    // A question with two named buttons; true for `yes`.
    bool AskArchiveQuestion(const wxString& message, const wxString& caption, const wxString& yes,
                            const wxString& no);
    // Says who has the archive (and where an earlier archive went that is no
    // longer under its name); true when the user chose to take it over.
    bool ReportArchiveInUse(const std::string& keptAs);
    // Says what became of an archive taken from under the program and offers a new one.
    void ReportArchiveLoss(bool recordInForm);
    // Says why the record in the form was not saved, and gives `focused`
    // the focus back.
    void ReportInsertError(int err, wxWindow* focused);
    void ShowRecordCount();
    // Clears the form after a saved record and says how many there are.
    void ClearAfterInsert();
    // Runs an archive call through shareCall, on the share's thread when
    // `onShare`; false, having said so, if the user stopped waiting.
    bool CallShare(bool onShare, const std::function<int()>& call, int* result);
    // Waits for a call given up on that still runs; false, having said so,
    // if the user stops waiting again.
    bool SettleShare(const wxString& ifStopped);
    // A command given up on while the share held it has ended since: the
    // window shows what it did after all. True when that was the insert of
    // the record still in the form, which is then cleared.
    bool TakeLateAnswer();
    // The form unlocked on a new archive; `keptAs`: where an earlier one went.
    void ShowArchiveOpened(const std::string& keptAs);
    void CloseArchiveOnExit();
    // Closes the archive, saying why if a failed insert's line stays in it or
    // the archive was lost; true once it is closed.
    bool CloseAndReport();
    bool IsEntryField(const wxWindow* window) const;
    // Shows a command's outcome in the status bar and has a screen reader say it.
    void ShowStatus(const wxString& text);

    wxTextCtrl* nameText = nullptr;
    wxButton* viewButton = nullptr;
    TabuloStatusBar* statusBar = nullptr;
    wxTextCtrl* surnameText = nullptr;
    wxStaticText* nameLabel = nullptr;
    wxTextCtrl* birthDateText = nullptr;
    wxStaticText* classLabel = nullptr;
    wxButton* doneButton = nullptr;
    wxMenuItem* createArchiveItem = nullptr;
    wxTextCtrl* classText = nullptr;
    wxTextCtrl* sectionText = nullptr;
    wxButton* cancelButton = nullptr;
    wxStaticText* sectionLabel = nullptr;
    wxButton* insertButton = nullptr;
    wxStaticText* birthDateLabel = nullptr;
    wxStaticText* surnameLabel = nullptr;
    std::unique_ptr<TabuloTextSize> textSize; // the form at the desktop's text size
    wxString folderProblem;               // why the start folder cannot be used; empty when it can
    std::unique_ptr<ShareCall> shareCall; // every call to the archive
    // The command given up on while the share held it, until its call ends.
    enum class GivenUp { Nothing, Create, Insert, Close };
    GivenUp givenUp = GivenUp::Nothing;
    std::string lineGivenUp;                  // of an insert
    std::shared_ptr<std::string> keptGivenUp; // of a Crea Archivio: its earlier archive

    wxDECLARE_EVENT_TABLE();
};

// Copies the five fields of the form into currentRecord.
void ReadRecordFromForm(const TabuloFrame& frame);

// The session is ending (a shutdown, a logout, the display gone): closes the
// archive as Quit does, without a box, since no one is there to answer it;
// what a box would have said goes to stderr, the session's journal. False
// when the share still holds a call on the archive: it is left alone, and
// stderr says what is not known.
bool CloseArchiveAtSessionEnd();
