// The window's status bar.
#pragma once

#include <string>
#include <wx/statusbr.h>

struct _GtkWidget;

// A status bar whose new text is painted with the rest of the window. The
// toolkit's own repaints the bar there and then, so that a message shows
// before some long task; nothing long follows here, and a forced repaint on
// every saved record doubled the cost of an insert.
//
// The toolkit draws the bar itself, so screen readers would see an empty
// panel: it is given the status-bar role and its text as name, and Announce
// has a screen reader speak a new text without being asked.
class TabuloStatusBar : public wxStatusBar {
public:
    TabuloStatusBar(wxWindow* parent, wxWindowID id, long style, const wxString& name);
    ~TabuloStatusBar() override;

    // Speaks `text` through the screen reader, queued after what it is saying,
    // once the focus a click moved has been reported. Of the texts announced
    // before that, the last is said.
    void Announce(const wxString& text);

    // Takes the height its text needs now: the frame gave it the height of
    // the text size at start.
    void FitToText();

protected:
    void DoUpdateStatusText(int number) override;

private:
    static int SayAnnouncement(void* bar);

    _GtkWidget* announcer = nullptr; // never shown, only announced as shown
    unsigned announcementSource = 0; // the idle call that will say it, or 0
    std::string announcement;
};
