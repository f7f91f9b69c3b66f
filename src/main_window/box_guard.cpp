#include "box_guard.h"

#include <gtk/gtk.h>

namespace {

// When the box was last put on screen, in g_get_monotonic_time's microseconds.
const char* const kShownAt = "tabulo-box-shown-at";

gint64 ShownAt(GObject* box) {
    const auto* shownAt = static_cast<const gint64*>(g_object_get_data(box, kShownAt));
    return shownAt ? *shownAt : 0;
}

void MarkShown(GObject* box) {
    auto* shownAt = g_new(gint64, 1);
    *shownAt = g_get_monotonic_time();
    g_object_set_data_full(box, kShownAt, shownAt, g_free);
}

// A key reaches the box's window before its focused button or its default
// one sees it (GtkWindow hands it on in its own handler, which runs after
// this); keys typed at the form come here too, as GTK gives them to the
// modal box.
gboolean OnBoxKey(GtkWidget* box, GdkEventKey* /*event*/, gpointer /*data*/) {
    const gint64 stood = g_get_monotonic_time() - ShownAt(G_OBJECT(box));
    return stood < gint64(BoxGuard::kGuardMilliseconds) * 1000;
}

// The guard runs from when the box is mapped and again from when the
// window system says it is on screen, whichever is later.
gboolean OnBoxOnScreen(GtkWidget* box, GdkEvent* /*event*/, gpointer /*data*/) {
    MarkShown(G_OBJECT(box));
    return FALSE;
}

gboolean OnWidgetMapped(GSignalInvocationHint* /*hint*/, guint count, const GValue* values,
                        gpointer /*data*/) {
    if (count < 1)
        return TRUE;
    auto* const widget = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (!GTK_IS_MESSAGE_DIALOG(widget))
        return TRUE;
    if (!g_object_get_data(widget, kShownAt)) {
        g_signal_connect(widget, "key-press-event", G_CALLBACK(OnBoxKey), nullptr);
        g_signal_connect(widget, "map-event", G_CALLBACK(OnBoxOnScreen), nullptr);
    }
    MarkShown(widget);
    return TRUE; // stays for every box to come
}

} // namespace

void BoxGuard::Install() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Every box, whoever shows it (the toolkit's message box too), is a
    // GtkMessageDialog mapped like any widget.
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, OnWidgetMapped, nullptr,
                               nullptr);
}
