// The form's fit to the desktop's text size and theme.
#pragma once

#include <wx/gdicmn.h>
#include <wx/string.h>

#include <vector>

class wxFrame;
class wxTextCtrl;
class TabuloStatusBar;
struct _GObject;
struct _GParamSpec;
struct _GtkWidget;

// The toolkit sizes its fields once, without looking at the text size, and
// never again: with GNOME's Large Text or a larger text scale a line of text
// would be cut, and a change made while the program runs would go unseen.
// This gives the fields what GTK needs for a line of their text (and for
// `widest` whole), watches GTK's text size, font and theme, and after a
// change fits the form and the window to them again. Where the toolkit's own
// size already fits, as at the default text size, it stands.
class TabuloTextSize {
public:
    // `fields` are sized alike, measured on `measured`, one of them.
    TabuloTextSize(wxFrame& frame, TabuloStatusBar& statusBar, std::vector<wxTextCtrl*> fields,
                   wxTextCtrl& measured, const wxString& widest);
    ~TabuloTextSize();
    TabuloTextSize(const TabuloTextSize&) = delete;
    TabuloTextSize& operator=(const TabuloTextSize&) = delete;

private:
    // GTK's callbacks.
    static void OnSettingChanged(_GObject* settings, _GParamSpec* property, void* self);
    static void OnStyleUpdated(_GtkWidget* field, void* self);

    void FitFields();
    // The form and the window, after a change of text size or theme.
    void Refit();

    wxFrame& frame;
    TabuloStatusBar& statusBar;
    const std::vector<wxTextCtrl*> fields;
    wxTextCtrl& measured;
    const wxString widest;
    wxSize toolkitFieldSize;  // a field's own size at start
    long long refitUntil = 0; // microseconds, GLib's monotonic clock
};
