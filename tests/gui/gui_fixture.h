// A fresh main window for each test, and ways to drive it as its user would.
#pragma once

#include "student_archive.h"
#include "tabulo_frame.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

// Readable failure messages for the toolkit's strings.
inline void PrintTo(const wxString& text, std::ostream* out) {
    *out << '"' << text.utf8_string() << '"';
}

// The five fields in the order of the form.
inline const char* const kFieldNames[] = {"ID_TEXTCTRL1", "ID_TEXTCTRL2", "ID_TEXTCTRL3",
                                          "ID_TEXTCTRL4", "ID_TEXTCTRL5"};

// The records the tests type: the form's values, and the line on disk.
inline const std::vector<wxString> kMario = {"Mario", "Rossi", "3", "B", "12/5/2006"};
inline const std::string kMarioLine = "Rossi\tMario\t3\tB\t12/5/2006\n";
inline const std::vector<wxString> kLuca = {"Luca", "D'Amato", "2", "C", "1/10/2007"};
inline const std::string kLucaLine = "D'Amato\tLuca\t2\tC\t1/10/2007\n";

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test starts from a program that has not created its archive yet.
        archiveStream = ArchiveStream();
        currentRecord = StudentRecord();
        frame = new TabuloFrame(nullptr, wxID_ANY);
        frame->Show();
        frame->Layout();
    }

    void TearDown() override {
        if (frame)
            frame->Destroy();
        wxTheApp->ProcessIdle();
        archiveStream = ArchiveStream();
    }

    // The window of a program started afresh, for a table's next case.
    void NewFrame() {
        FrameTest::TearDown();
        FrameTest::SetUp();
    }

    template <class T = wxWindow> T* Find(const char* name) const {
        wxWindow* window = wxWindow::FindWindowByName(name, frame);
        EXPECT_NE(window, nullptr) << "no window named " << name;
        T* typed = dynamic_cast<T*>(window);
        EXPECT_NE(typed, nullptr) << name << " has the wrong class";
        return typed;
    }

    wxTextCtrl* Field(int index) const { return Find<wxTextCtrl>(kFieldNames[index]); }

    void Click(const char* buttonName) {
        wxButton* button = Find<wxButton>(buttonName);
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
    }

    void Menu(long id) {
        wxCommandEvent command(wxEVT_MENU, static_cast<int>(id));
        command.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(command);
    }

    wxMenuItem* MenuItem(long id) const { return frame->GetMenuBar()->FindItem(id); }

    wxString Status() const { return frame->GetStatusBar()->GetStatusText(0); }

    void Type(const std::vector<wxString>& values) {
        for (std::size_t i = 0; i < values.size(); ++i)
            Field(static_cast<int>(i))->SetValue(values[i]);
    }

    std::vector<wxString> FormValues() const {
        std::vector<wxString> values;
        for (int i = 0; i < 5; ++i)
            values.push_back(Field(i)->GetValue());
        return values;
    }

    TabuloFrame* frame = nullptr;
};

// Answers a message box after checking what it says. A box given no parent
// gets one from the toolkit, so `parent` is only checked when it is set.
class ExpectMessageBox : public wxExpectModalBase<wxMessageDialog, ExpectMessageBox> {
public:
    ExpectMessageBox(const wxString& message, const wxString& caption, long icon,
                     wxWindow* parent = nullptr)
        : message(message), caption(caption), icon(icon), parent(parent) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override {
        EXPECT_EQ(dialog->GetMessage(), message);
        EXPECT_EQ(dialog->GetCaption(), caption);
        const long style = dialog->GetMessageDialogStyle();
        EXPECT_EQ(style & wxICON_MASK, icon) << "icon";
        EXPECT_EQ(style & (wxYES_NO | wxCANCEL | wxOK), wxOK) << "one OK button";
        if (parent) {
            EXPECT_EQ(dialog->GetParent(), parent) << "parent";
        }
        return wxID_OK;
    }

private:
    wxString message;
    wxString caption;
    long icon;
    wxWindow* parent;
};

// Answers a message box and keeps its text, for messages that carry a name
// known only afterwards.
class CaptureMessageBox : public wxExpectModalBase<wxMessageDialog, CaptureMessageBox> {
public:
    CaptureMessageBox(wxString* message, const wxString& caption, long icon)
        : message(message), caption(caption), icon(icon) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override {
        *message = dialog->GetMessage();
        EXPECT_EQ(dialog->GetCaption(), caption);
        EXPECT_EQ(dialog->GetMessageDialogStyle() & wxICON_MASK, icon) << "icon";
        return wxID_OK;
    }

private:
    wxString* message;
    wxString caption;
    long icon;
};

// Answers a question box with two named buttons, keeping its text;
// `meanwhile` runs while the question is up, as what others do before the
// user answers.
class AnswerQuestion : public wxExpectModalBase<wxMessageDialog, AnswerQuestion> {
public:
    AnswerQuestion(wxString* message, const wxString& caption, const wxString& yes,
                   const wxString& no, bool answerYes,
                   std::function<void()> meanwhile = std::function<void()>())
        : message(message), caption(caption), yes(yes), no(no), answerYes(answerYes),
          meanwhile(std::move(meanwhile)) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override {
        if (meanwhile)
            meanwhile();
        *message = dialog->GetMessage();
        EXPECT_EQ(dialog->GetCaption(), caption);
        EXPECT_EQ(dialog->GetMessageDialogStyle() & (wxYES_NO | wxCANCEL | wxOK), wxYES_NO);
        EXPECT_EQ(dialog->GetYesLabel(), yes);
        EXPECT_EQ(dialog->GetNoLabel(), no);
        return answerYes ? wxID_YES : wxID_NO;
    }

private:
    wxString* message;
    wxString caption;
    wxString yes;
    wxString no;
    bool answerYes;
    std::function<void()> meanwhile;
};
