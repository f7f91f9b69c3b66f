// Keeps a message box from being answered by keys meant for the form.
#pragma once

// A fast typist has her eyes on the paper: the keys she types on after
// Enter reach a box that came up meanwhile, as GTK hands every key to a
// modal box once it is shown, and her Space or Enter would answer it unread.
// From Install on, every message box of the process takes no key press
// until it has stood for a moment, as browsers hold their security prompts:
// keys queued before it came and those typed on in the moment after go
// nowhere. A click is left alone: it is aimed at a button that is seen.
// The box itself, its focus and what a screen reader reads of it are left
// as GTK made them.
class BoxGuard {
public:
    // Once per process; later calls do nothing.
    static void Install();

    // How long a box stands before it takes an answer, in milliseconds.
    static constexpr int kGuardMilliseconds = 1000;
};
