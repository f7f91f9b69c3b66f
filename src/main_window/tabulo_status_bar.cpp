#include "tabulo_status_bar.h"

#include <gtk/gtk.h>
#include <string>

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

TabuloStatusBar::~TabuloStatusBar() {
    if (announcementSource != 0)
        g_source_remove(announcementSource);
}

int TabuloStatusBar::SayAnnouncement(void* data) {
    auto* self = static_cast<TabuloStatusBar*>(data);
    self->announcementSource = 0;
    AtkObject* const notification = gtk_widget_get_accessible(self->announcer);
    AtkObject* const bar = gtk_widget_get_accessible(self->GetHandle());
    // Orca up to 43 speaks the notification as it comes on screen; from 48
    // on it no longer does, but speaks ATK's announcement, which 43 ignores.
    // Each hears the text once.
    atk_object_set_name(notification, self->announcement.c_str());
    atk_object_notify_state_change(notification, ATK_STATE_SHOWING, TRUE);
    atk_object_notify_state_change(notification, ATK_STATE_SHOWING, FALSE);
    if (g_signal_lookup("announcement", ATK_TYPE_OBJECT) != 0)
        g_signal_emit_by_name(bar, "announcement", self->announcement.c_str());
    return G_SOURCE_REMOVE;
}

void TabuloStatusBar::Announce(const wxString& text) {
    if (text.empty())
        return;
    // GTK reports a focus change from its idle handlers, after the click
    // that moved the focus (a button takes it on the press) has been
    // handled. Orca speaks a new focus by interrupting what it is saying, so
    // an announcement made in the click's handler is cut off: it is made
    // once the focus has been reported, at a lower priority than those
    // handlers. One call waits at a time, so a run of inserts with no idle
    // moment between them queues nothing up.
    announcement = text.utf8_string();
    if (announcementSource == 0)
        announcementSource = g_idle_add_full(G_PRIORITY_LOW, SayAnnouncement, this, nullptr);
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
