#include "tabulo_status_bar.h"

#include <gtk/gtk.h>

TabuloStatusBar::TabuloStatusBar(wxWindow* parent, wxWindowID id, long style, const wxString& name)
    : wxStatusBar(parent, id, style, name) {
    AtkObject* bar = gtk_widget_get_accessible(GetHandle());
    atk_object_set_role(bar, ATK_ROLE_STATUSBAR);

    // Screen readers (Orca among them) speak a notification inside a status
    // bar when it comes on screen, in turn with what they are saying. This
    // one is never shown: it only says that it was, which costs no layout.
    announcer = gtk_label_new(nullptr);
    gtk_widget_set_no_show_all(announcer, TRUE);
    gtk_container_add(GTK_CONTAINER(GetHandle()), announcer);
    atk_object_set_role(gtk_widget_get_accessible(announcer), ATK_ROLE_NOTIFICATION);
}

void TabuloStatusBar::Announce(const wxString& text) {
    if (text.empty())
        return;
    // Orca up to 43 speaks the notification as it comes on screen; from 48
    // on it no longer does, but speaks ATK's announcement, which 43 ignores.
    // Each hears the text once.
    AtkObject* notification = gtk_widget_get_accessible(announcer);
    atk_object_set_name(notification, text.utf8_str());
    atk_object_notify_state_change(notification, ATK_STATE_SHOWING, TRUE);
    atk_object_notify_state_change(notification, ATK_STATE_SHOWING, FALSE);
    if (g_signal_lookup("announcement", ATK_TYPE_OBJECT) != 0)
        g_signal_emit_by_name(gtk_widget_get_accessible(GetHandle()), "announcement",
                              static_cast<const char*>(text.utf8_str()));
}

void TabuloStatusBar::FitToText() {
    InvalidateBestSize();
    gtk_widget_set_size_request(GetHandle(), -1, GetBestSize().y);
}

void TabuloStatusBar::DoUpdateStatusText(int number) {
    // What "read status bar" reads.
    atk_object_set_name(gtk_widget_get_accessible(GetHandle()), GetStatusText(0).utf8_str());
    wxRect field;
    if (GetFieldRect(number, field))
        Refresh(true, &field);
    else
        Refresh();
}
