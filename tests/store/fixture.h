#pragma once

// Small phone book files for the store's tests, made with the SQLite C API.

#include "common/vocabulary.h"
#include "store/connection.h"
#include "store/recordset.h"
#include "tests/common/book.h"
#include "tests/common/files.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

struct sqlite3;

namespace storefixture {

using Text = std::optional<QString>;
using testbook::Row;

// Runs SQL on the file (creating it when missing); fails the test on an error.
using testfiles::exec;
// A file with the table of the store and the given rows (keys 1, 2, … unless given).
using testbook::makeBook;
// Rows with only a full name each.
using testbook::names;

inline QByteArray contents(const QString &path)
{
    return testfiles::readAll(path);
}
inline void write(const QString &path, const QByteArray &bytes)
{
    testfiles::writeAll(path, bytes);
}
bool journalLeft(const QString &path);

using vocab::connectionString;

// An open connection and record set on `path`.
struct Book {
    store::Connection con;
    store::Recordset rs;
    explicit Book(const QString &path);
};

// The keys of the visible records in visible order, read by moving from the first.
std::vector<int> visibleKeys(store::Recordset &rs);
int currentKey(const store::Recordset &rs);
QVariant value(const store::Recordset &rs, const char *field);

// Opens the connection and the record set as the main window does; returns the error.
std::optional<store::Error> openError(const QString &path);

// Runs `body` in a child process as user nobody (uid/gid 65534); returns its exit status.
int runAsNobody(const std::function<int()> &body);

} // namespace storefixture
