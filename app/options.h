#pragma once

// The program's command line, declared once: Main answers --help and --version from it, and a
// manual-page generator can include it too (it needs nothing but this header and
// common/version.h, no Qt). Any other argument is left to Qt (-platform, -display ...).
namespace programoptions {

inline constexpr char Name[] = "zorvek-phonebook";
inline constexpr char Synopsis[] = "zorvek-phonebook [--help | --version]";
inline constexpr char Summary[] = "a phone book for one person";
inline constexpr char Description[] =
    "Opens the phone book database.mdb, which lies in the program's own folder (when "
    "installed, PREFIX/lib/zorvek-phonebook/), in one window: browse, add, edit, delete, find "
    "and sort its persons by mouse or keyboard. Every change is saved at once. Only one copy "
    "runs at a time: starting another brings the running one to the front.";

struct Option {
    const char *shortName; // nullptr when there is none
    const char *longName;
    const char *text;
};

inline constexpr Option Help{"-h", "--help", "print this help and exit"};
inline constexpr Option Version{nullptr, "--version", "print the version and exit"};
inline constexpr Option Options[] = {Help, Version};

struct ExitStatus {
    int status;
    const char *meaning;
};

inline constexpr ExitStatus ExitStatuses[] = {
    {0, "the window was closed through Exit; or --help or --version was printed; or another "
        "copy was running and was brought to the front"},
    {1, "the program could not start: it showed a start-up report (the phone book is "
        "missing, damaged or cannot be written, for example) or found no display"},
};

} // namespace programoptions
