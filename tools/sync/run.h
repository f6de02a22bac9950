#pragma once

// The two-way sync of a phone book with one CardDAV address book.

#include <optional>
#include <string>

namespace tool::sync {

// What the command line asks of one sync.
struct SyncOptions {
    std::string path;                        // the phone book
    bool dryRun = false;                     // change nothing on either side
    std::string prefer;                      // "", "local" or "server"
    long timeoutSeconds = 30;                // a server that does not answer
    std::optional<std::string> url;          // else the one remembered in the phone book
    std::optional<std::string> user;         // else the one remembered
    std::optional<std::string> passwordFile; // else the environment, else the terminal
    bool allowHttp = false;                  // plain HTTP to a host not on this machine
    bool allowMassDelete = false;            // delete most of what was synced, if listed so
    std::optional<std::string> create;       // make an address book of this name, sync with it
};

// Syncs both ways; prints one line per change and a summary. Returns the exit status (1
// when a card could not be read and the others were synced); Failure for an error.
int syncBook(const SyncOptions &request);

} // namespace tool::sync
