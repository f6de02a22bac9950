#pragma once

// Files for the tool: paths, whole-file reads, and a new file
// written in full beside its final name and then renamed into place.

#include <string>
#include <string_view>

namespace tool {

// True when the path names anything (also a dangling symlink).
bool pathExists(const std::string &path);
std::string directoryOf(const std::string &path);
std::string baseNameOf(const std::string &path);

// Reads a whole file; Failure with the path when it cannot.
std::string readFile(const std::string &path);

// The system's words for an errno value.
std::string errnoText(int error);

// --- A new file, written in full beside its final name and then renamed into place --------
class NewFile {
public:
    // `finalPath` must not exist yet (Failure otherwise), unless `replacing`.
    explicit NewFile(std::string finalPath, bool replacing = false);
    ~NewFile(); // removes the temporary file unless committed
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;

    const std::string &tempPath() const { return m_temp; }
    // Syncs the temporary file and moves it to the final name; fails if that name was taken
    // meanwhile, unless `replacing`. With `keepOldAs`, the existing final file is first
    // linked to that name and then replaced atomically.
    void commit(const std::string &keepOldAs = {});

private:
    std::string m_final;
    std::string m_temp;
    bool m_replacing;
    bool m_done = false;
};

} // namespace tool
