// Costs of the archive commands measured through the frame's own handlers,
// side by side with what the file system alone costs. Prints one line per
// sample: "<name> <value>". Needs a display.
//
//   insert_bench insert DIR ROUNDS PER_ROUND   "Inserisci" against write()+fdatasync()
//   insert_bench memory DIR                    resident memory after 100 and 100,000 inserts
//   insert_bench create DIR ROUNDS BIG_BYTES   "Crea Archivio" over a big earlier archive

#include "student_archive.h"
#include "tabulo_frame.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

// A box would wait for a click that never comes: a run that meets one ends
// with what it says.
class FailOnBox : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override {
        const auto* box = dynamic_cast<wxMessageDialog*>(dialog);
        std::fprintf(stderr, "insert_bench: a box came up: %s\n",
                     (box ? box->GetMessage() : dialog->GetTitle()).utf8_string().c_str());
        std::_Exit(3);
    }
    void Exit(wxDialog* /*dialog*/) override {}
};

class Bench : public wxApp {
public:
    bool OnInit() override {
        SetExitOnFrameDelete(false);
        return true;
    }
};

// A shown frame that has the keyboard focus, as on a desktop: without it every
// focus change would first ask for the window to be activated.
TabuloFrame* NewActiveFrame() {
    auto* frame = new TabuloFrame(nullptr, wxID_ANY);
    frame->Show();
    frame->Raise();
    wxGUIEventLoop loop;
    wxEventLoopActivator activate(&loop);
    for (int i = 0; i < 400 && !frame->IsActive(); ++i) {
        while (loop.Pending())
            loop.Dispatch();
        wxMilliSleep(5);
    }
    return frame;
}

void Fill(TabuloFrame* frame) {
    const char* names[] = {"ID_TEXTCTRL1", "ID_TEXTCTRL2", "ID_TEXTCTRL3", "ID_TEXTCTRL4",
                           "ID_TEXTCTRL5"};
    const wchar_t* values[] = {L"Niccolò", L"D'Amato", L"3", L"B", L"12/5/2006"};
    for (int i = 0; i < 5; ++i)
        static_cast<wxTextCtrl*>(wxWindow::FindWindowByName(names[i], frame))->SetValue(values[i]);
}

void Command(TabuloFrame* frame, wxEventType type, long id) {
    wxCommandEvent event(type, static_cast<int>(id));
    event.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(event);
}

// One "Inserisci" click, from Enter to the cleared form: the form is refilled
// first, outside the timing. The record counts as saved as the form clears.
double TimedInsert(TabuloFrame* frame) {
    Fill(frame);
    const auto start = Clock::now();
    Command(frame, wxEVT_BUTTON, ID_BUTTON1);
    return Seconds(start);
}

int Insert(const std::string& dir, int rounds, int perRound) {
    if (chdir(dir.c_str()) != 0)
        return 1;
    TabuloFrame* frame = NewActiveFrame();
    Command(frame, wxEVT_MENU, ID_MENUITEM_CREATE);
    if (!archiveStream.IsOpen())
        return 1;
    StudentRecord record{"D'Amato", "Niccol\xC3\xB2", "3", "B", "12/5/2006"};
    const std::string line = FormatRecordLine(record);
    // Created as the archive is: smbnetfs fails a new file opened for
    // writing only, or truncated, and then every call after it.
    ::unlink("bare.txt");
    const int fd = ::open("bare.txt", O_RDWR | O_CREAT | O_EXCL | O_APPEND, 0644);
    if (fd < 0)
        return 1;
    for (int round = 0; round < rounds; ++round) {
        double tabulo = 0;
        for (int i = 0; i < perRound; ++i)
            tabulo += TimedInsert(frame);
        const auto start = Clock::now();
        for (int i = 0; i < perRound; ++i) {
            if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
                ::fdatasync(fd) != 0)
                return 1;
        }
        const double bare = Seconds(start);
        std::printf("insert %.9f\nbare_write %.9f\n", tabulo / perRound, bare / perRound);
    }
    ::close(fd);
    frame->Destroy();
    return 0;
}

int Memory(const std::string& dir) {
    if (chdir(dir.c_str()) != 0)
        return 1;
    TabuloFrame* frame = NewActiveFrame();
    Command(frame, wxEVT_MENU, ID_MENUITEM_CREATE);
    for (int i = 1; i <= 100000; ++i) {
        Fill(frame);
        Command(frame, wxEVT_BUTTON, ID_BUTTON1);
        if (i == 100)
            std::printf("rss_after_100 %ld\n", ResidentKiB());
    }
    std::printf("rss_after_100000 %ld\n", ResidentKiB());
    std::printf("records %lu\n", static_cast<unsigned long>(archiveStream.GetRecordCount()));
    frame->Destroy();
    return 0;
}

double TimedCreate() {
    TabuloFrame* frame = NewActiveFrame();
    archiveStream = ArchiveStream();
    const auto start = Clock::now();
    Command(frame, wxEVT_MENU, ID_MENUITEM_CREATE);
    const double elapsed = Seconds(start);
    const bool ok = archiveStream.IsOpen();
    archiveStream = ArchiveStream();
    frame->Destroy();
    wxTheApp->ProcessIdle();
    return ok ? elapsed : -1;
}

int Create(const std::string& dir, int rounds, long long bigBytes) {
    const std::string big = dir + "/big", empty = dir + "/empty";
    if (system(("rm -rf '" + big + "' '" + empty + "' && mkdir '" + big + "' '" + empty + "'")
                   .c_str()) != 0)
        return 1;
    const std::string earlier = big + "/archivio.txt";
    {
        const int fd = ::open(earlier.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::posix_fallocate(fd, 0, bigBytes) != 0)
            return 1;
        ::close(fd);
    }
    for (int round = 0; round < rounds; ++round) {
        // An earlier archive of bigBytes is in the way; put it back after each run.
        if (chdir(big.c_str()) != 0)
            return 1;
        const double overBig = TimedCreate();
        if (system("f=$(ls archivio-*.txt) && mv \"$f\" archivio.txt") != 0)
            return 1;
        if (chdir(empty.c_str()) != 0)
            return 1;
        ::unlink("archivio.txt");
        const double overNothing = TimedCreate();
        std::printf("create_over_big %.9f\ncreate_empty %.9f\n", overBig, overNothing);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    wxApp::SetInstance(new Bench);
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv) || !wxTheApp->CallOnInit())
        return 2;
    FailOnBox failOnBox;
    failOnBox.Register();
    const std::string mode = argv[1], dir = argv[2];
    int status = 2;
    if (mode == "insert" && argc == 5)
        status = Insert(dir, std::atoi(argv[3]), std::atoi(argv[4]));
    else if (mode == "memory")
        status = Memory(dir);
    else if (mode == "create" && argc == 5)
        status = Create(dir, std::atoi(argv[3]), std::atoll(argv[4]));
    std::fflush(stdout);
    wxTheApp->ProcessIdle();
    wxEntryCleanup();
    return status;
}
