// The folder Tabulo works in: the one it is started on, if it is given one.
#pragma once

#include <string>

class wxString;

struct StartFolder {
    std::string path;    // as given; empty when none was
    int error = 0;       // why it could not be entered (errno); 0 when it was
    bool isFile = false; // the name is there, but not as a folder
};

// What main found: the app reports it once the window is up.
extern StartFolder startFolder;

// Enters the folder named by the first argument, as the desktop entry hands
// over a folder opened with Tabulo (%f) and as a terminal types it. Without
// one, or when the first argument looks like an option, the working folder
// stays as it is: the program has no options and ignores every other
// argument.
StartFolder EnterStartFolder(int argc, char** argv);

// Which folder could not be entered and why, in Italian; empty when it was.
wxString StartFolderProblem(const StartFolder& folder);
