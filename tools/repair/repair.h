#pragma once

// check --repair: the readable rows of a damaged phone book saved into a new one.

#include <string>

namespace tool {

// The readable rows of DB into TARGET ("" for NAME.repaired.mdb); returns the exit status.
int runRepair(const std::string &path, std::string target);

} // namespace tool
