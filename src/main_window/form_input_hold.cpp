/*
 * Swaps GDK's single, process-wide event handler for one that sorts events by top-level window.
 * The constructor starts through Resume; OnEvent then stores key events, drops pointer events and
 * passes the rest to GTK, until Release restores GTK's handler and requeues the keys. The
 * destructor releases too, and the holding flag makes repeated calls harmless.
 */
#include "form_input_hold.h"

#include <gtk/gtk.h>
#include <wx/window.h>

namespace {

bool IsKey(const GdkEvent* event) {
    return event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE;
}

bool IsPointer(const GdkEvent* event) {
    switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
        return true;
    default:
        return false;
    }
}

// GDK's own handler, as GTK sets it at start.
void GiveToGtk(GdkEvent* event, gpointer /*data*/) { gtk_main_do_event(event); }

} // namespace

FormInputHold::FormInputHold(wxWindow& window) {
    if (GtkWidget* widget = window.GetHandle())
        toplevel = gtk_widget_get_window(widget);
    Resume();
}

FormInputHold::~FormInputHold() { Release(); }

void FormInputHold::Resume() {
    if (holding || !toplevel)
        return;
    holding = true;
    // The toolkit's yield takes GDK's events the same way, and gives them
    // back to GTK when it is done.
    gdk_event_handler_set(OnEvent, this, nullptr);
}

void FormInputHold::Release() {
    if (!holding)
        return;
    holding = false;
    gdk_event_handler_set(GiveToGtk, nullptr, nullptr);
    GdkDisplay* const display = gdk_window_get_display(toplevel);
    // put_event queues a copy of its own, so the copy made in OnEvent is freed here.
    for (GdkEvent* key : keys) {
        gdk_display_put_event(display, key);
        gdk_event_free(key);
    }
    keys.clear();
}

void FormInputHold::OnEvent(GdkEvent* event, void* data) {
    auto* const hold = static_cast<FormInputHold*>(data);
    GdkWindow* const window = event->any.window;
    // Events on child windows resolve to the frame's toplevel; a dialog has its own, so its input
    // passes, as does an event without a window.
    const bool ours = window && gdk_window_get_toplevel(window) == hold->toplevel;
    if (ours && IsKey(event)) {
        hold->keys.push_back(gdk_event_copy(event));
        return;
    }
    if (ours && IsPointer(event))
        return;
    gtk_main_do_event(event);
}
