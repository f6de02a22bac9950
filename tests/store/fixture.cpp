#include "fixture.h"

#include "store/schema.h"

#include <QFile>
#include <QTest>

#include <sqlite3.h>

#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace fixture {

void makeBook(const QString &path, const std::vector<Row> &rows)
{
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, store::schema::CreateTable, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO TBL_PERSON(TXT0, TXT1, TXT2, TXT3, TXT4) VALUES(?,?,?,?,?)",
                       -1, &st, nullptr);
    for (const Row &r : rows) {
        for (int c = 0; c < 5; ++c) {
            if (r.txt[c]) {
                const QByteArray u = r.txt[c]->toUtf8();
                sqlite3_bind_text(st, c + 1, u.constData(), int(u.size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(st, c + 1);
            }
        }
        QCOMPARE(sqlite3_step(st), SQLITE_DONE);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    QCOMPARE(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

std::vector<Row> names(const std::vector<Text> &fullNames)
{
    std::vector<Row> rows;
    for (const Text &n : fullNames) {
        Row r;
        r.txt[0] = n;
        rows.push_back(r);
    }
    return rows;
}

bool journalLeft(const QString &path)
{
    return QFile::exists(path + QStringLiteral("-journal")) ||
           QFile::exists(path + QStringLiteral("-wal"));
}

QString connectionString(const QString &path)
{
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + path +
           QStringLiteral(";Persist Security Info=False");
}

Book::Book(const QString &path)
{
    con.CommandTimeout = 60;
    con.ConnectionTimeout = 30;
    con.CursorLocation = store::adUseClient;
    con.ConnectionString = connectionString(path);
    con.Open(QString(), QString(), QString(), -1);
    rs.CursorLocation = store::adUseClient;
    rs.CursorType = store::adOpenStatic;
    rs.LockType = store::adLockOptimistic;
    rs.ActiveConnection = &con;
    rs.Source = QStringLiteral("SELECT * FROM TBL_PERSON");
    rs.Open(-1, -1, -1);
}

std::vector<int> visibleKeys(store::Recordset &rs)
{
    std::vector<int> keys;
    if (rs.Bof() && rs.Eof())
        return keys;
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext())
        keys.push_back(currentKey(rs));
    return keys;
}

int currentKey(const store::Recordset &rs)
{
    return rs.Value(QStringLiteral("TBL_PERSON_ID")).toInt();
}

QVariant value(const store::Recordset &rs, const char *field)
{
    return rs.Value(QString::fromLatin1(field));
}

std::optional<store::Error> openError(const QString &path)
{
    try {
        Book book(path);
    } catch (const store::Error &e) {
        return e;
    }
    return std::nullopt;
}

int runAsNobody(const std::function<int()> &body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        int status = 100;
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            try {
                status = body();
            } catch (...) {
                status = 101;
            }
        }
        _exit(status);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

} // namespace fixture
