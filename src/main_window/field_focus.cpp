#include "field_focus.h"

#include <gtk/gtk.h>
#include <wx/textctrl.h>

namespace {

// After GtkEntry's own handler, which selects nothing here.
void OnGrabFocus(GtkWidget* entry, gpointer /*data*/) {
    GdkEvent* const event = gtk_get_current_event();
    const bool click = event && event->type == GDK_BUTTON_PRESS;
    if (event)
        gdk_event_free(event);
    if (click || !GTK_IS_EDITABLE(entry))
        return;
    // From the end back to the start: the cursor is the second position.
    gtk_editable_select_region(GTK_EDITABLE(entry), -1, 0);
}

} // namespace

void SelectOnFocusWithCursorAtStart(wxTextCtrl& field) {
    GtkWidget* const entry = field.GetHandle();
    if (!GTK_IS_ENTRY(entry))
        return;
    // GTK's own selection follows a setting of the whole program; the
    // program's only entries are the form's.
    g_object_set(gtk_widget_get_settings(entry), "gtk-entry-select-on-focus", FALSE, nullptr);
    g_signal_connect_after(entry, "grab-focus", G_CALLBACK(OnGrabFocus), nullptr);
}
