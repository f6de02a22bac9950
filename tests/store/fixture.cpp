/*
 * Opens phone books through the store for the tests and reads back what is visible. Book opens the
 * connection first, then the record set that uses it; openError builds one just to catch what that
 * throws. runAsNobody forks, so its body answers by exit status.
 */
#include "fixture.h"

#include "store/schema.h"

#include <QFile>
#include <QTest>

#include <sqlite3.h>

#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace storefixture {

bool journalLeft(const QString &path)
{
    return QFile::exists(path + QStringLiteral("-journal")) ||
           QFile::exists(path + QStringLiteral("-wal"));
}

Book::Book(const QString &path)
{
    con.ConnectionString = connectionString(path);
    con.Open(QString(), QString(), QString(), -1);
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
        // The group goes first: after setuid has given up root, setgid would fail. 100 reports a
        // failed switch, 101 an exception, 200 below a death by signal.
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            try {
                status = body();
            } catch (...) {
                status = 101;
            }
        }
        // _exit skips the exit handlers copied from the parent.
        _exit(status);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

} // namespace storefixture
