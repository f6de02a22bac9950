#pragma once

// The command line of zorvek-phonebook-db, declared once: each command's options and texts.
// The commands parse their options with it; --help and the manual page are made from it.

#include "common/usage.h"

#include <string_view>

namespace tool::usage {

const ::usage::Program &program();
// The command `name` of program(); it must be one.
const ::usage::Command &command(std::string_view name);

} // namespace tool::usage
