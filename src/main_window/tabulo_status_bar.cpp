#include "tabulo_status_bar.h"

void TabuloStatusBar::DoUpdateStatusText(int number) {
    wxRect field;
    if (GetFieldRect(number, field))
        Refresh(true, &field);
    else
        Refresh();
}
