#pragma once

// Replays a log of the recording VFS (cutvfs.h) to every cut point and gives the states a
// power cut may leave there: of the writes since a file's last sync none, all, or some (torn
// at 4 KiB), and names created, removed or moved since the folder's last sync either as they
// were or as they are.

#include "cutvfs.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace powercut {

struct Entry {
    cutvfs::Op op;
    std::string name;
    std::string other;
    std::uint64_t offset = 0;
    std::string data;
};

std::vector<Entry> readLog(const std::string &path);

// File name (within the folder) → contents.
using Files = std::map<std::string, std::string>;
// The regular files of a folder.
Files snapshot(const std::string &folder);
// Writes the files into `folder`, which is emptied first.
void materialize(const Files &files, const std::string &folder);

struct CrashState {
    std::size_t cut = 0;            // entries of the log that happened before the cut
    std::uint64_t acknowledged = 0; // the last Mark before the cut
    bool afterLast = false;         // the cut came after every entry of the log
    std::string how;                // which writes and names were kept, for messages
    Files files;
};

// Calls `visit` for each crash state of each cut point of the log of a run in `folder` (an
// absolute path) that started with the files `before`. Returns the number of states.
std::size_t forEachCrash(const std::vector<Entry> &log, const std::string &folder,
                         const Files &before, const std::function<void(const CrashState &)> &visit,
                         unsigned seed = 1);

} // namespace powercut
