#pragma once

// The password for the server: from a file, the environment, or asked for on the terminal.

#include <optional>
#include <string>

namespace tool::sync {

// The first line of `file`; else ZORVEK_CARDDAV_PASSWORD; else, with a user and a terminal,
// asked for there with the echo off. `have` is false (and the result empty) when none is
// given.
std::string readPassword(const std::optional<std::string> &file, const std::string &user,
                         const std::string &host, bool &have);

} // namespace tool::sync
