// Keeps the window's keys and clicks from the form while a command waits.
#pragma once

#include <vector>

class wxWindow;
union _GdkEvent;
struct _GdkWindow;

// While a command waits on a share, the window goes on redrawing and
// answering, but its form and menus take no input: a key typed meanwhile
// would land in the record being saved, and a click would start a second
// command. Keys are held, in order, and put back at Release, so that they
// land in the form as they would after a command that held up the window
// itself (or reach the box the command then shows, which lets none of them
// answer it). Clicks and scrolls are aimed at what was seen: they go nowhere.
// Every other event (drawing, focus, a box's own input) goes on as usual.
class FormInputHold {
public:
    explicit FormInputHold(wxWindow& window);
    ~FormInputHold();
    FormInputHold(const FormInputHold&) = delete;
    FormInputHold& operator=(const FormInputHold&) = delete;

    // Puts the keys held back in the queue and stops holding.
    void Release();
    // Holds again after a Release.
    void Resume();

private:
    static void OnEvent(_GdkEvent* event, void* hold);

    _GdkWindow* toplevel = nullptr;
    std::vector<_GdkEvent*> keys;
    bool holding = false;
};
