#pragma once

// Running the built tool on temporary folders and reading the files it writes.

#include "tests/common/book.h"
#include "tests/common/files.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tooltest {

struct Result {
    int status = -1; // exit status; -1 when the tool crashed or did not finish
    QByteArray out;
    QByteArray err;
};

// Runs zorvek-phonebook-db with `args` (and `input` on its stdin), in `env` when given.
Result run(const QStringList &args, const QByteArray &input = {},
           const std::optional<QProcessEnvironment> &env = std::nullopt);

// Runs the tool with `args` up to its last look whether the phone book has the file open,
// just before it commits (the tool's ZORVEK_TEST_BEFORE_RECHECK seam); there `between` runs
// (to take the file, say), then the tool goes on. `reached` tells whether the tool got there.
Result runWithPauseBeforeRecheck(const QStringList &args, const std::function<void()> &between,
                                 bool *reached);

// The built tool, and a fixture under tests/fixtures/tool.
QString toolPath();
QString fixture(const QString &name);

// One row of TBL_PERSON: the key and TXT0 … TXT4 as bytes (nullopt for Null).
using testbook::Row;
using Rows = std::vector<Row>;

Rows rows(const QString &dbPath);
// Runs SQL on the file (for setting up cases); fails the test on an error.
inline void sql(const QString &dbPath, const QByteArray &statement)
{
    testfiles::exec(dbPath, statement);
}
// Appends rows with new keys.
void append(const QString &dbPath, const std::vector<testbook::Cells> &rows);

// A readable description of the first difference, or "" when equal.
QString difference(const Rows &expected, const Rows &actual);

using testfiles::hashOf;
using testfiles::readAll;
using testfiles::writeAll;
// The names in a folder, sorted (to see that nothing was left behind).
QStringList entries(const QString &dir);

} // namespace tooltest

#define COMPARE_ROWS(expected, actual)                                                             \
    do {                                                                                           \
        const QString diff_ = tooltest::difference(expected, actual);                              \
        if (!diff_.isEmpty())                                                                      \
            QFAIL(qPrintable(diff_));                                                              \
    } while (false)
