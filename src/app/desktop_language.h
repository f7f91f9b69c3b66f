// The desktop's language for the window's texts, the toolkit's among them.
#pragma once

// Takes the locale the desktop gives (LANG, LC_ALL, ...) and loads the
// toolkit's catalog and ours for its language, where they are installed.
// Under C, or a locale the system lacks, every text stays as written; a
// missing or unreadable catalog only leaves its texts as written.
void UseDesktopLanguage();
