#include "session_end.h"

#include "tabulo_frame.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <gdk/gdk.h>
#include <glib-unix.h>
#include <string>
#include <unistd.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#include <wayland-client.h>
#endif

namespace {

// GLib takes the signal in its own handler and calls this from the main
// loop, where the archive may be touched.
gboolean OnSignal(gpointer number) {
    const int signal = GPOINTER_TO_INT(number);
    if (!CloseArchiveAtSessionEnd())
        SessionEnd::LetGoOfTheDesktop();
    // Ended by the signal, as without this, for whoever waits on the process.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return G_SOURCE_REMOVE;
}

#ifdef GDK_WINDOWING_X11
XIOErrorHandler gdkOnDisplayLost = nullptr;

// Xlib calls this once the connection is broken; GDK's own, called last,
// ends the process without closing anything.
int OnXDisplayLost(Display* display) {
    // GDK's own handler exits through exit(), whose closing of the archive
    // would wait on the share too.
    if (!CloseArchiveAtSessionEnd()) {
        SessionEnd::LetGoOfTheDesktop();
        _exit(1);
    }
    if (gdkOnDisplayLost)
        gdkOnDisplayLost(display);
    _exit(1);
}
#endif

#ifdef GDK_WINDOWING_WAYLAND
// Ahead of GDK's own source, which aborts the process once the compositor
// has hung up; a source of higher priority that is ready keeps the lower
// ones from being looked at in that round.
gboolean OnWaylandHangUp(gint /*fd*/, GIOCondition /*condition*/, gpointer /*data*/) {
    if (!CloseArchiveAtSessionEnd())
        SessionEnd::LetGoOfTheDesktop();
    _exit(1);
}
#endif

void WatchDisplay() {
    GdkDisplay* const display = gdk_display_get_default();
    if (!display)
        return;
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display))
        gdkOnDisplayLost = XSetIOErrorHandler(OnXDisplayLost);
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display))
        g_unix_fd_add_full(G_PRIORITY_HIGH,
                           wl_display_get_fd(gdk_wayland_display_get_wl_display(display)),
                           GIOCondition(G_IO_HUP | G_IO_ERR), OnWaylandHangUp, nullptr, nullptr);
#endif
}

} // namespace

void SessionEnd::Watch() {
    static bool watching = false;
    if (watching)
        return;
    watching = true;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
        g_unix_signal_add(signal, OnSignal, GINT_TO_POINTER(signal));
    WatchDisplay();
}

void SessionEnd::LetGoOfTheDesktop() {
    // A process ends only once its last thread has; the one a share holds
    // keeps every descriptor open until then. Only sockets are closed here:
    // closing a file on the share would wait on it as well.
    DIR* const fds = ::opendir("/proc/self/fd");
    if (!fds)
        return;
    // Told by the link's text, "socket:[INODE]": an fstat of a file on the
    // share is a call to it like any other.
    while (const dirent* entry = ::readdir(fds)) {
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[64] = {};
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0 && std::strncmp(target, "socket:", 7) == 0)
            ::close(std::atoi(entry->d_name));
    }
    ::closedir(fds);
}
