/*
 * Builds one compile-time Program record holding the texts of the phone book's command line. The
 * arrays come first because the record keeps only spans over them, so they must live as long as it
 * does. programHelp() in common/usage.h turns the record into text, and of these arrays it reads
 * only Options.
 */
#pragma once

// The command line of the phone book program zorvek-phonebook, declared once: its --help and
// its manual page are made from it.

#include "common/usage.h"

#include <array>

namespace usage::phonebook {

// tagOf() shows these as "-h, --help" and "--version". The usage line is not derived from them, so
// a new option must also be added to the operands in Usage.
inline constexpr std::array Options = {
    Option{"--help", "", "print this text and end, without opening the window", "-h"},
    Option{"--version", "", "print the version and end, without opening the window"},
};

inline constexpr std::array Files = {
    Item{"database.mdb",
         "the phone book, beside the program (in an installed tree: lib/zorvek-phonebook/); "
         "made with zorvek-phonebook-db init"},
    Item{"database.mdb-journal", "SQLite's journal of a save in progress, undone at the start "
                                 "when a crash interrupted the save"},
};

inline constexpr std::array Environment = {
    Item{"DISPLAY", "the X display the window opens on"},
    Item{"QT_QPA_PLATFORM", "Qt's window system (xcb, wayland, offscreen ...)"},
};

inline constexpr std::array Examples = {
    Item{"zorvek-phonebook", "open the phone book beside the program"},
    Item{"zorvek-phonebook --version", "print the version"},
};

// Initialised by position: Files, Environment and Examples have the same type, so swapping them
// would still compile. The empty commands span makes programHelp() leave out its "Commands:"
// block. Description and notes keep their line breaks as typed, while the exit status is wrapped
// to Width.
inline constexpr Program Usage{
    "zorvek-phonebook",
    "a single-user desktop phone book",
    "[--help | --version]",
    R"(Zorvek Phone Book shows the phone book database.mdb beside the program one record at a
time: full name, phone, e-mail address, address and description. Records are added, edited,
saved and deleted with the command buttons; Find shows the records whose texts contain the
words given, Sort lists them in order of a column. Key 1, the author's own record, cannot be
changed or deleted. The companion tool zorvek-phonebook-db creates, imports, exports, checks
and syncs the phone book.)",
    Options,
    {},
    R"(A phone book that is missing, damaged or cut off is named in a report at the start, with
what to do (zorvek-phonebook-db init, or check --repair).)",
    "0 after the window was closed with Exit, 1 when the start failed (a report named why).",
    Files,
    Environment,
    Examples,
};

} // namespace usage::phonebook
