/*
 * Reads, hashes and overwrites whole files for tests and runs SQL on a database, given by path or
 * as an open connection; the path form opens the file and hands over to the other.
 */
#include "tests/common/files.h"

#include "store/handles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTest>

namespace testfiles {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QByteArray hashOf(const QString &path)
{
    return QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256);
}

void writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

void exec(const QString &path, const QByteArray &sql)
{
    sqlite3 *raw = nullptr;
    const int opened = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Owned before QCOMPARE, which leaves the function on a failure.
    const store::DbPtr db(raw);
    QCOMPARE(opened, SQLITE_OK);
    exec(db.get(), sql.constData());
}

void exec(sqlite3 *db, const char *sql)
{
    char *message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    // Copied so that SQLite's message can be freed before QVERIFY2, which returns on a failure.
    const QByteArray text = message ? QByteArray(message) : QByteArray();
    sqlite3_free(message);
    QVERIFY2(rc == SQLITE_OK, text.constData());
}

} // namespace testfiles
