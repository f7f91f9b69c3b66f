// The application object: builds and shows the main window.
#pragma once

#include <wx/app.h>

class TabuloApp : public wxApp {
public:
    bool OnInit() override;
};
