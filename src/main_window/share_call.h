// The archive's calls to a share, made on a thread of their own while the
// window goes on answering.
#pragma once

#include <functional>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/timer.h>

class TabuloStatusBar;
class wxFrame;
class wxGUIEventLoop;
class wxMessageDialog;

// A share whose server stops answering holds every call on it for as long
// as its client waits, often for the better part of a minute. Each call runs
// on the share's own thread, one at a time and in order, while the command
// that made it waits here: the window redraws, a session's end is heard,
// and the form keeps the keys typed meanwhile (FormInputHold). The command
// goes on with the call's answer on the window's thread, as before.
//
// After a moment the status bar says what the window waits for; after a
// while longer a box asks whether to go on waiting. A call the user stops
// waiting for is left to run to its end on its own: nothing else touches the
// archive until it has, and no later command repeats it in its place.
class ShareCall : public wxEvtHandler {
public:
    ShareCall(wxFrame& frame, TabuloStatusBar& statusBar);
    ~ShareCall() override;
    ShareCall(const ShareCall&) = delete;
    ShareCall& operator=(const ShareCall&) = delete;

    // Runs `call` and puts its answer in *result: on the share's thread
    // when `onShare`, otherwise here and now (a local disk answers at once).
    // A call still running from before is waited for first. False when the
    // user stopped waiting: *result is left as it was.
    // `ifStopped` tells, in the box, what stopping would mean.
    bool Run(bool onShare, const wxString& folder, const wxString& ifStopped,
             const std::function<int()>& call, int* result);
    // Waits for a call that was given up on and still runs; false if the
    // user stops waiting for it again. True at once when none runs.
    bool Settle(const wxString& folder, const wxString& ifStopped);

    // A command waits here now.
    bool IsWaiting() const { return waiting; }
    // The wait ends as if the user had stopped it (the window is closing).
    void StopWaiting();

    // Called when a call that was given up on has ended while no command
    // waits; TakeLateAnswer then has its answer.
    void SetOnLateAnswer(std::function<void()> onLateAnswer);
    // The answer of the last call given up on, once it has ended; taken
    // once. False while it runs, or when it was taken or none was given up.
    static bool TakeLateAnswer(int* result);

    // Whether a call still runs on the share's thread, given up on or not.
    static bool IsBusy();
    // Waits up to `milliseconds` for the call that runs, without the
    // window; true once none runs.
    static bool WaitUntilIdle(int milliseconds);
    // How long a wait goes before the status bar tells of it, and before the
    // box asks; 1 s and 10 s unless set (for the tests).
    static void SetDelays(int statusMilliseconds, int askMilliseconds);

private:
    bool Wait(const wxString& folder, const wxString& ifStopped, bool earlier);
    // True to go on waiting.
    bool AskToGoOn(const wxString& folder, const wxString& ifStopped, bool earlier);
    void OnStatusTimer(wxTimerEvent& event);
    void OnAskTimer(wxTimerEvent& event);
    // On the window's thread, once the share's thread has ended a call.
    static void OnCallEnded(bool late);

    wxFrame& frame;
    TabuloStatusBar& statusBar;
    wxTimer statusTimer{this};
    wxTimer askTimer{this};
    wxGUIEventLoop* loop = nullptr;      // the wait's, while it runs
    wxMessageDialog* question = nullptr; // the box, while it stands
    wxString waitedFolder;
    bool waiting = false;
    bool askNow = false;
    bool stopNow = false;
    long waitStarted = 0; // wxGetLocalTime of the wait's start
    std::function<void()> onLateAnswer;
};
