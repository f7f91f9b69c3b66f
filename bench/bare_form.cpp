// The floor for Tabulo's own start-up: the same form (five labels and
// fields, four buttons in the 5x4 grid, both menus, the status bar, the image
// handlers registered) built the shortest way the toolkit allows, with no
// handlers and nothing of Tabulo's own.
#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class BareFormApp : public wxApp {
public:
    bool OnInit() override {
        wxInitAllImageHandlers();
        auto* frame = new wxFrame(nullptr, wxID_ANY, wxEmptyString);
        auto* grid = new wxGridSizer(5, 4, 0, 0);
        const int flags = wxALL | wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL;
        for (const char* label : {"Nome", "Cognome", "Classe", "Sezione", "Data di Nascita"}) {
            grid->Add(new wxStaticText(frame, wxID_ANY, label), 1, flags, 5);
            grid->Add(new wxTextCtrl(frame, wxID_ANY, wxEmptyString), 1, flags, 5);
        }
        for (const char* label : {"Inserisci", "Annulla", "Fine", "Visualizza DAti"})
            grid->Add(new wxButton(frame, wxID_ANY, label), 1, flags, 5);
        frame->SetSizer(grid);

        auto* bar = new wxMenuBar();
        auto* file = new wxMenu();
        file->Append(wxID_ANY, "Crea Archivio");
        file->Append(wxID_ANY, "Quit\tAlt-F4", "Quit the application");
        bar->Append(file, "&File");
        auto* help = new wxMenu();
        help->Append(wxID_ANY, "About\tF1", "Show info about this application");
        bar->Append(help, "Help");
        frame->SetMenuBar(bar);
        frame->CreateStatusBar(1);

        grid->SetSizeHints(frame);
        frame->Show();
        SetTopWindow(frame);
        return true;
    }
};

wxIMPLEMENT_APP(BareFormApp);
