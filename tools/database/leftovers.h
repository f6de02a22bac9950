#pragma once

// Temporary files of new phone books (".NAME.tmp-XXXXXX" beside NAME). A command writing one
// holds an exclusive flock on it until the file is in place; one that nobody holds was left
// by a crash or a power cut, and the next command of the tool in that folder removes it.

#include "store/handles.h"

#include <string>

namespace tool::leftovers {

// Keeps `fd` (the new temporary file) open and locked until release().
void hold(store::FileDescriptor fd);
void release();

// Removes the temporaries of a new `path` that no running command holds: empty files and
// SQLite databases named ".NAME.tmp-XXXXXX" in its folder. Errors are ignored.
void removeStale(const std::string &path);

} // namespace tool::leftovers
