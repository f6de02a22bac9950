#pragma once

#include <QString>

namespace store {

// While a Connection is open it holds a shared advisory lock (flock) on its file, so that
// other programs can tell the phone book has the file open. Independent of SQLite's own locks.
// True when some process holds such a lock on `path` now.
bool isOpenByPhoneBook(const QString &path);

} // namespace store
