// The floor the toolkit sets: an empty frame, shown, nothing else. With
// --label it also shows one line of text, which is what loads the font stack.
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/stattext.h>

class BareApp : public wxApp {
public:
    bool OnInit() override {
        auto* frame = new wxFrame(nullptr, wxID_ANY, wxEmptyString);
        if (argc > 1 && argv[1] == "--label")
            new wxStaticText(frame, wxID_ANY, "Nome");
        frame->Show();
        SetTopWindow(frame);
        return true;
    }
};

wxIMPLEMENT_APP(BareApp);
