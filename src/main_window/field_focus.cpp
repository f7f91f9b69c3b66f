#include "field_focus.h"

#include <gtk/gtk.h>
#include <wx/textctrl.h>

namespace {

// GTK tells a screen reader where the focus went from two idle handlers in
// a row, after all that the focus change set off: the text selected here,
// the field left losing its own selection to this one (X's primary
// selection has one owner), a form cleared after a save. Orca hears those
// first and takes them for changes in the field left, which it still
// holds for the focus: "Text unselected.", "Selection deleted.". The field
// is reported as it takes the focus instead; GTK's own report of it comes
// to nothing then, as ATK reports no object twice in a row.
void ReportFocusNow(GtkWidget* entry) {
    if (!gtk_widget_has_focus(entry))
        return; // its window is not the active one: nothing to say yet
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    atk_focus_tracker_notify(gtk_widget_get_accessible(entry));
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// After GtkEntry's own handler, which selects nothing here.
void OnGrabFocus(GtkWidget* entry, gpointer /*data*/) {
    ReportFocusNow(entry);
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
