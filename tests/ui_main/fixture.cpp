/*
 * Writes a new numbered book file, then makes, loads and shows the main window on it.
 */
#include "fixture.h"

#include "ui/main/frm1.h"

#include <QTest>

namespace windowfixture {

Window Windows::shown(const std::vector<Row> &rows)
{
    m_file = testbook::makeBook(m_dir.filePath(QStringLiteral("db%1.mdb").arg(++m_files)), rows);
    // Set first, so the window finds this file.
    frm1::setDatabasePathForTesting(m_file);
    Window f(new frm1);
    f->Load();
    f->show();
    if (!QTest::qWaitForWindowActive(f.get()))
        qWarning("window not active");
    return f;
}

} // namespace windowfixture
