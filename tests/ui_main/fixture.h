#pragma once

#include "tests/common/book.h"
#include "tests/common/held.h"

#include <QString>
#include <QTemporaryDir>

#include <vector>

class frm1;

// The main window on small phone book files, for the window tests.
namespace windowfixture {

using testbook::Row;
// The main window as a test holds it: deleted at the end unless it deleted itself.
using Window = testheld::Held<frm1>;

// Numbered files db1.mdb, db2.mdb, … in a temporary folder, each with the main window on it.
class Windows {
public:
    bool isValid() const { return m_dir.isValid(); }
    // A new file with these rows, and the main window loaded on it and shown (a warning when
    // it does not become active).
    Window shown(const std::vector<Row> &rows);
    // The file of the window shown last.
    const QString &file() const { return m_file; }

private:
    QTemporaryDir m_dir;
    int m_files = 0;
    QString m_file;
};

} // namespace windowfixture
