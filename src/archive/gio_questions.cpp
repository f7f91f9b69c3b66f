#include "gio_questions.h"

#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <gio/gio.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The errno the FUSE folder gives for the same failure, so that the answer
// is handled as it would be there.
int ErrnoOf(const GError* error) {
    if (!error || error->domain != G_IO_ERROR)
        return EIO;
    switch (error->code) {
    case G_IO_ERROR_NOT_FOUND:
        return ENOENT;
    case G_IO_ERROR_IS_DIRECTORY:
        return EISDIR;
    case G_IO_ERROR_NOT_DIRECTORY:
        return ENOTDIR;
    case G_IO_ERROR_PERMISSION_DENIED:
        return EACCES;
    case G_IO_ERROR_NO_SPACE:
        return ENOSPC;
    case G_IO_ERROR_BUSY:
        return EBUSY;
    case G_IO_ERROR_TIMED_OUT:
        return ETIMEDOUT;
    case G_IO_ERROR_HOST_UNREACHABLE:
        return EHOSTUNREACH;
    case G_IO_ERROR_NETWORK_UNREACHABLE:
        return ENETUNREACH;
    case G_IO_ERROR_CONNECTION_REFUSED:
        return ECONNREFUSED;
    case G_IO_ERROR_NOT_CONNECTED:
        return ENOTCONN;
    case G_IO_ERROR_BROKEN_PIPE: // also "connection closed"
        return EPIPE;
    case G_IO_ERROR_CANCELLED:
        return ECANCELED;
    default:
        return EIO;
    }
}

const char* const kInfoAttributes =
    G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_SIZE;

void TakeInfo(GFileInfo* info, GError* error, AppendAnswers* a) {
    if (!info) {
        a->namedErr = ErrnoOf(error);
        return;
    }
    a->namedErr = 0;
    a->named = {};
    const GFileType type = g_file_info_get_file_type(info);
    // What the FUSE folder answers to an open of each: a directory cannot
    // be opened, anything else not regular is refused.
    if (type == G_FILE_TYPE_DIRECTORY)
        a->namedErr = EISDIR;
    else if (type != G_FILE_TYPE_REGULAR)
        a->namedErr = EACCES;
    a->named.st_mode = S_IFREG;
    a->named.st_nlink = 1;
    a->named.st_size = static_cast<off_t>(g_file_info_get_size(info));
}

void TakeLock(bool loaded, const char* contents, gsize length, GError* error, AppendAnswers* a) {
    if (!loaded) {
        a->lockErr = ErrnoOf(error);
        return;
    }
    a->lockErr = 0;
    // Nothing past what a read through the file system would take.
    a->lockText.assign(contents, std::min<gsize>(length, kSmallFileBytes));
}

} // namespace

struct GioQuestions::Shared {
    int answerFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Answers of an earlier round, asked again since, are let go.
    unsigned round = 0;
    int pending = 0;
    AppendAnswers answers;
    std::string archivePath;
    std::string lockPath;
    GCancellable* cancellable = nullptr;

    ~Shared() {
        if (cancellable)
            g_object_unref(cancellable);
        if (answerFd >= 0)
            ::close(answerFd);
    }
    void Answered() {
        if (--pending == 0 && answerFd >= 0)
            eventfd_write(answerFd, 1);
    }
};

namespace {

// One question out, holding on to where its answer goes.
struct Asked {
    std::shared_ptr<GioQuestions::Shared> shared;
    unsigned round;
};

void OnInfo(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
    GError* error = nullptr;
    GFileInfo* info = g_file_query_info_finish(G_FILE(source), result, &error);
    GioQuestions::Shared& s = *asked->shared;
    if (asked->round == s.round) {
        TakeInfo(info, error, &s.answers);
        s.Answered();
    }
    if (info)
        g_object_unref(info);
    if (error)
        g_error_free(error);
}

void OnLock(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
    GError* error = nullptr;
    char* contents = nullptr;
    gsize length = 0;
    const bool loaded =
        g_file_load_contents_finish(G_FILE(source), result, &contents, &length, nullptr, &error);
    GioQuestions::Shared& s = *asked->shared;
    if (asked->round == s.round) {
        TakeLock(loaded, contents, length, error, &s.answers);
        s.Answered();
    }
    g_free(contents);
    if (error)
        g_error_free(error);
}

} // namespace

GioQuestions::GioQuestions() = default;

GioQuestions::~GioQuestions() {
    if (shared && shared->cancellable)
        g_cancellable_cancel(shared->cancellable);
}

bool GioQuestions::Reaches(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    const bool native = g_file_is_native(file);
    g_object_unref(file);
    return !native;
}

bool GioQuestions::Start(const std::string& archivePath, const std::string& lockPath) {
    if (InFlight())
        return false;
    GFile* archive = g_file_new_for_path(archivePath.c_str());
    // A native file is what GIO would ask of the FUSE folder itself.
    const bool native = g_file_is_native(archive);
    if (!native && !shared)
        shared = std::make_shared<Shared>();
    if (native || shared->answerFd < 0) {
        g_object_unref(archive);
        return false;
    }
    Shared& s = *shared;
    eventfd_t count = 0;
    eventfd_read(s.answerFd, &count);
    ++s.round;
    if (s.cancellable)
        g_object_unref(s.cancellable);
    s.cancellable = g_cancellable_new();
    s.answers = AppendAnswers();
    s.archivePath = archivePath;
    s.lockPath = lockPath;
    // Both at once: the daemon queues them, with no wait here between.
    s.pending = 1;
    g_file_query_info_async(archive, kInfoAttributes, G_FILE_QUERY_INFO_NONE, G_PRIORITY_DEFAULT,
                            s.cancellable, OnInfo, new Asked{shared, s.round});
    if (!lockPath.empty()) {
        GFile* lock = g_file_new_for_path(lockPath.c_str());
        ++s.pending;
        g_file_load_contents_async(lock, s.cancellable, OnLock, new Asked{shared, s.round});
        g_object_unref(lock);
    }
    g_object_unref(archive);
    return true;
}

bool GioQuestions::Advance(bool wait) {
    if (!shared)
        return true;
    Shared& s = *shared;
    eventfd_t count = 0;
    eventfd_read(s.answerFd, &count);
    if (s.pending == 0 || !wait)
        return s.pending == 0;
    // gvfs' client answers only through the thread's main loop, and running
    // it here would run the window's keys too. The round is let go and the
    // questions asked again, synchronously: the daemon takes them after
    // whatever of the first round it is serving.
    g_cancellable_cancel(s.cancellable);
    ++s.round;
    s.answers = AppendAnswers();
    GError* error = nullptr;
    GFile* archive = g_file_new_for_path(s.archivePath.c_str());
    GFileInfo* info =
        g_file_query_info(archive, kInfoAttributes, G_FILE_QUERY_INFO_NONE, nullptr, &error);
    TakeInfo(info, error, &s.answers);
    if (info)
        g_object_unref(info);
    g_clear_error(&error);
    g_object_unref(archive);
    if (!s.lockPath.empty()) {
        GFile* lock = g_file_new_for_path(s.lockPath.c_str());
        char* contents = nullptr;
        gsize length = 0;
        const bool loaded =
            g_file_load_contents(lock, nullptr, &contents, &length, nullptr, &error);
        TakeLock(loaded, contents, length, error, &s.answers);
        g_free(contents);
        g_clear_error(&error);
        g_object_unref(lock);
    }
    s.pending = 0;
    return true;
}

bool GioQuestions::InFlight() const { return shared && shared->pending > 0; }

const AppendAnswers& GioQuestions::Answers() const {
    static const AppendAnswers none;
    return shared ? shared->answers : none;
}

int GioQuestions::AnswerFd() const { return shared ? shared->answerFd : -1; }
