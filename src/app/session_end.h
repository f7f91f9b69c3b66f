// The end of a desktop session, however it comes: a shutdown or a logout
// (SIGTERM, then SIGKILL a while later), the terminal closed (SIGHUP),
// Ctrl+C in it (SIGINT), or the display itself gone.
#pragma once

class SessionEnd {
public:
    // From now on, each of these closes the archive as Quit does (the
    // last record settled, the lock file removed) and ends the process,
    // with no box: no one is there to answer one. Once per process.
    static void Watch();

    // Closes the process's connections to the display and the session's
    // buses, so the window goes at once, also when a thread of the process
    // cannot end yet (a call a share holds is waited out by the kernel).
    static void LetGoOfTheDesktop();
};
