#include "tabulo_text_size.h"

#include "tabulo_status_bar.h"

#include <gtk/gtk.h>

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <utility>

namespace {

// What GTK needs to show `text` on one line of `entry`: the font's line, as
// GTK measures it for an entry, and the text's width, plus the theme's
// padding and border.
wxSize EntryTextSize(GtkWidget* entry, const wxString& text) {
    GtkStyleContext* style = gtk_widget_get_style_context(entry);
    const GtkStateFlags state = gtk_style_context_get_state(style);
    GtkBorder padding{};
    GtkBorder border{};
    gtk_style_context_get_padding(style, state, &padding);
    gtk_style_context_get_border(style, state, &border);

    PangoContext* pango = gtk_widget_get_pango_context(entry);
    // A copy of the font: for the context's own, Pango answers with the
    // metrics it kept from before a change of resolution.
    PangoFontDescription* font =
        pango_font_description_copy(pango_context_get_font_description(pango));
    PangoFontMetrics* metrics =
        pango_context_get_metrics(pango, font, pango_context_get_language(pango));
    const int line = PANGO_PIXELS(pango_font_metrics_get_ascent(metrics) +
                                  pango_font_metrics_get_descent(metrics));
    pango_font_metrics_unref(metrics);
    pango_font_description_free(font);

    PangoLayout* layout = gtk_widget_create_pango_layout(entry, text.utf8_str());
    int width = 0;
    pango_layout_get_pixel_size(layout, &width, nullptr);
    g_object_unref(layout);
    return wxSize(width + padding.left + padding.right + border.left + border.right,
                  line + padding.top + padding.bottom + border.top + border.bottom);
}

} // namespace

TabuloTextSize::TabuloTextSize(wxFrame& frame, TabuloStatusBar& statusBar,
                               std::vector<wxTextCtrl*> fields, wxTextCtrl& measured,
                               const wxString& widest)
    : frame(frame), statusBar(statusBar), fields(std::move(fields)), measured(measured),
      widest(widest), toolkitFieldSize(measured.GetBestSize()) {
    FitFields();
    // GNOME's Large Text and text scale reach GTK as its gtk-xft-dpi setting.
    GtkSettings* settings = gtk_settings_get_default();
    for (const char* setting :
         {"notify::gtk-xft-dpi", "notify::gtk-font-name", "notify::gtk-theme-name"})
        g_signal_connect(settings, setting, G_CALLBACK(OnSettingChanged), this);
    g_signal_connect(measured.GetHandle(), "style-updated", G_CALLBACK(OnStyleUpdated), this);
}

TabuloTextSize::~TabuloTextSize() {
    g_signal_handlers_disconnect_by_data(gtk_settings_get_default(), this);
    g_signal_handlers_disconnect_by_data(measured.GetHandle(), this);
}

// The desktop changed its text size or theme. GTK restyles the fields over
// the next moments (the theme animates the change), so each restyling then
// fits the form again.
void TabuloTextSize::OnSettingChanged(GObject* /*settings*/, GParamSpec* /*property*/, void* self) {
    // Longer than any theme's transition.
    static_cast<TabuloTextSize*>(self)->refitUntil = g_get_monotonic_time() + G_USEC_PER_SEC;
}

void TabuloTextSize::OnStyleUpdated(GtkWidget* /*field*/, void* self) {
    auto* textSize = static_cast<TabuloTextSize*>(self);
    // Focus changes restyle the field too; they change no size.
    if (textSize->refitUntil == 0)
        return;
    if (g_get_monotonic_time() > textSize->refitUntil) {
        textSize->refitUntil = 0;
        return;
    }
    // Pending calls go with the frame, and this with them.
    textSize->frame.CallAfter([textSize] { textSize->Refit(); });
}

void TabuloTextSize::FitFields() {
    // All alike, so the form stays aligned: tall enough for a line of text,
    // and wide enough for `widest` whole.
    wxSize size = EntryTextSize(measured.GetHandle(), widest);
    size.IncTo(toolkitFieldSize);
    for (wxTextCtrl* field : fields)
        field->SetMinSize(size);
}

void TabuloTextSize::Refit() {
    for (wxWindow* child : frame.GetChildren())
        child->InvalidateBestSize();
    FitFields();
    statusBar.FitToText();
    // A window the user has not resized follows the form both ways; a larger
    // one only grows where the form needs it.
    wxSize size = frame.GetSize();
    const bool fitted = size == frame.GetMinSize();
    const wxSize needed = frame.GetSizer()->ComputeFittingWindowSize(&frame);
    frame.SetMinSize(needed);
    if (fitted)
        size = needed;
    else
        size.IncTo(needed);
    frame.SetSize(size);
    frame.Layout();
}
