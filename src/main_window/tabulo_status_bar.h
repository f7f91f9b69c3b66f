// The window's status bar.
#pragma once

#include <wx/statusbr.h>

// A status bar whose new text is painted with the rest of the window. The
// toolkit's own repaints the bar there and then, so that a message shows
// before some long task; nothing long follows here, and a forced repaint on
// every saved record doubled the cost of an insert.
class TabuloStatusBar : public wxStatusBar {
public:
    using wxStatusBar::wxStatusBar;

protected:
    void DoUpdateStatusText(int number) override;
};
