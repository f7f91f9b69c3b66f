#include "share_call.h"

#include "form_input_hold.h"
#include "tabulo_status_bar.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtk/gtk.h>
#include <mutex>
#include <thread>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/time.h>
#include <wx/utils.h>

namespace {

int statusDelay = 1000;
int askDelay = 10000;

// The share's own thread and the one call it runs. Made once and never
// destroyed: a call hung on the share may outlive everything else in the
// process, up to its very end.
struct Worker {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<int()> call; // handed over, not yet taken
    // A call handed over and not yet ended; written under the mutex, read
    // without it by every insert, on a local disk too.
    std::atomic<bool> busy{false};
    bool givenUp = false; // the window no longer waits for it
    int result = 0;
    bool lateEnded = false; // a call given up on has ended since, with lateResult
    int lateResult = 0;
    // Told on the window's thread of each call's end.
    void (*ended)(bool late) = nullptr;
};

Worker& TheWorker() {
    static Worker* const worker = new Worker;
    return *worker;
}

// The thread is started by the first call to a share: a program on a local
// disk never has one.
void StartThread() {
    static std::once_flag started;
    std::call_once(started, [] {
        Worker* const made = &TheWorker();
        std::thread([made] {
            for (;;) {
                std::function<int()> call;
                {
                    std::unique_lock<std::mutex> lock(made->mutex);
                    made->changed.wait(lock, [made] { return bool(made->call); });
                    call = std::move(made->call);
                    made->call = nullptr;
                }
                const int result = call();
                bool late = false;
                void (*ended)(bool) = nullptr;
                {
                    std::lock_guard<std::mutex> lock(made->mutex);
                    made->result = result;
                    made->busy = false;
                    late = made->givenUp;
                    made->givenUp = false;
                    made->lateEnded = late;
                    made->lateResult = result;
                    ended = made->ended;
                }
                made->changed.notify_all();
                if (ended && wxTheApp)
                    wxTheApp->CallAfter([ended, late] { ended(late); });
            }
        }).detach();
    });
}

void Start(const std::function<int()>& call, void (*ended)(bool)) {
    StartThread();
    Worker& worker = TheWorker();
    {
        worker.ended = ended;
        std::lock_guard<std::mutex> lock(worker.mutex);
        worker.call = call;
        worker.busy = true;
        worker.givenUp = false;
        worker.lateEnded = false;
    }
    worker.changed.notify_all();
}

// The call's answer, or false, having marked it given up, while it still runs.
bool EndWait(int* result) {
    Worker& worker = TheWorker();
    std::lock_guard<std::mutex> lock(worker.mutex);
    if (worker.busy) {
        worker.givenUp = true;
        return false;
    }
    *result = worker.result;
    return true;
}

ShareCall* live = nullptr; // the window's, to be told of a late answer

} // namespace

ShareCall::ShareCall(wxFrame& frame, TabuloStatusBar& statusBar)
    : frame(frame), statusBar(statusBar) {
    Bind(wxEVT_TIMER, &ShareCall::OnStatusTimer, this, statusTimer.GetId());
    Bind(wxEVT_TIMER, &ShareCall::OnAskTimer, this, askTimer.GetId());
    live = this;
}

ShareCall::~ShareCall() {
    if (live == this)
        live = nullptr;
}

void ShareCall::SetDelays(int statusMilliseconds, int askMilliseconds) {
    statusDelay = statusMilliseconds;
    askDelay = askMilliseconds;
}

void ShareCall::SetOnLateAnswer(std::function<void()> answer) { onLateAnswer = std::move(answer); }

bool ShareCall::IsBusy() { return TheWorker().busy; }

bool ShareCall::WaitUntilIdle(int milliseconds) {
    Worker& worker = TheWorker();
    std::unique_lock<std::mutex> lock(worker.mutex);
    return worker.changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                   [&worker] { return !worker.busy; });
}

bool ShareCall::TakeLateAnswer(int* result) {
    Worker& worker = TheWorker();
    std::lock_guard<std::mutex> lock(worker.mutex);
    if (!worker.lateEnded)
        return false;
    worker.lateEnded = false;
    *result = worker.lateResult;
    return true;
}

bool ShareCall::Run(bool onShare, const wxString& folder, const wxString& ifStopped,
                    const std::function<int()>& call, int* result) {
    if (!Settle(folder, ifStopped))
        return false;
    if (!onShare) {
        *result = call();
        return true;
    }
    Start(call, &ShareCall::OnCallEnded);
    return Wait(folder, ifStopped, false) && EndWait(result);
}

bool ShareCall::Settle(const wxString& folder, const wxString& ifStopped) {
    return !IsBusy() || Wait(folder, ifStopped, true);
}

void ShareCall::StopWaiting() {
    if (!waiting)
        return;
    stopNow = true;
    if (question && question->GetHandle())
        gtk_dialog_response(GTK_DIALOG(question->GetHandle()), GTK_RESPONSE_NO);
    if (loop)
        loop->Exit();
}

bool ShareCall::Wait(const wxString& folder, const wxString& ifStopped, bool earlier) {
    waiting = true;
    askNow = false;
    stopNow = false;
    waitedFolder = folder;
    waitStarted = wxGetLocalTime();
    const wxString statusBefore = statusBar.GetStatusText();
    bool ended = false;
    {
        // Busy, as the window is for this command; never over a box.
        wxBeginBusyCursor();
        FormInputHold hold(frame);
        statusTimer.StartOnce(statusDelay);
        askTimer.StartOnce(askDelay);
        for (;;) {
            if (!IsBusy()) {
                ended = true;
                break;
            }
            if (stopNow)
                break;
            if (askNow) {
                askNow = false;
                // The keys typed so far reach the box, which lets none of
                // them answer it, as they would any box that follows a key.
                hold.Release();
                wxEndBusyCursor();
                const bool goOn = AskToGoOn(folder, ifStopped, earlier);
                wxBeginBusyCursor();
                if (!goOn || stopNow)
                    break;
                hold.Resume();
                askTimer.StartOnce(askDelay);
                continue;
            }
            wxGUIEventLoop wait;
            loop = &wait;
            wait.Run();
            loop = nullptr;
        }
        statusTimer.Stop();
        askTimer.Stop();
        wxEndBusyCursor();
    }
    // A call that ended while the box stood is not given up on: its answer counts.
    int unused = 0;
    if (!ended)
        ended = EndWait(&unused);
    statusBar.SetStatusText(statusBefore);
    waiting = false;
    return ended;
}

bool ShareCall::AskToGoOn(const wxString& folder, const wxString& ifStopped, bool earlier) {
    wxString message = wxString::Format(_(L"La cartella condivisa %s non risponde da %ld secondi."),
                                        folder, wxGetLocalTime() - waitStarted);
    if (earlier)
        message
            << "\n\n"
            << _(L"Un comando precedente, che si è smesso di attendere, non è ancora terminato: "
                 L"nessun altro può partire prima che sia finito.");
    message << "\n\n" << ifStopped;
    wxMessageDialog box(&frame, message, _("La cartella condivisa non risponde"),
                        wxYES_NO | wxYES_DEFAULT | wxICON_WARNING);
    box.SetYesNoLabels(_("Continua ad attendere"), _("Smetti di attendere"));
    question = &box;
    const bool goOn = box.ShowModal() == wxID_YES;
    question = nullptr;
    return goOn;
}

void ShareCall::OnStatusTimer(wxTimerEvent& /*event*/) {
    const wxString text =
        wxString::Format(_("In attesa della cartella condivisa %s..."), waitedFolder);
    statusBar.SetStatusText(text);
    statusBar.Announce(text);
}

void ShareCall::OnAskTimer(wxTimerEvent& /*event*/) {
    askNow = true;
    if (loop)
        loop->Exit();
}

void ShareCall::OnCallEnded(bool late) {
    if (!live)
        return;
    if (live->loop)
        live->loop->Exit();
    // A box that asks whether to go on waiting has nothing left to ask.
    if (live->question && live->question->GetHandle())
        gtk_dialog_response(GTK_DIALOG(live->question->GetHandle()), GTK_RESPONSE_YES);
    if (late && !live->waiting && live->onLateAnswer)
        live->onLateAnswer();
}
