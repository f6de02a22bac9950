// Any bytes as database.mdb: the store opens the file and reads every record, or refuses it
// with store::Error; nothing else happens (no crash, no hang, no sanitizer report), and the
// file is never written.

#include "fuzz/fuzz_check.h"
#include "store/connection.h"
#include "store/recordset.h"

#include <QByteArray>
#include <QFile>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// A folder of this process's own, removed at exit (kept in a plain array, which outlives
// every exit handler).
const char *folder()
{
    static char dir[4096];
    if (!dir[0]) {
        const char *tmp = std::getenv("TMPDIR");
        std::snprintf(dir, sizeof dir, "%s/zpb-fuzz-XXXXXX", tmp && *tmp ? tmp : "/tmp");
        FUZZ_CHECK(::mkdtemp(dir) != nullptr, "cannot make a temporary folder");
        std::atexit([] {
            for (const char *name : {"/database.mdb", "/database.mdb-journal", "/database.mdb-wal",
                                     "/database.mdb-shm"})
                ::unlink((std::string(dir) + name).c_str());
            ::rmdir(dir);
        });
    }
    return dir;
}

void readAll(store::Recordset &rs)
{
    static const QString fields[] = {QStringLiteral("TBL_PERSON_ID"), QStringLiteral("TXT0"),
                                     QStringLiteral("TXT1"),          QStringLiteral("TXT2"),
                                     QStringLiteral("TXT3"),          QStringLiteral("TXT4")};
    int seen = 0;
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
        for (const QString &f : fields)
            (void)rs.Value(f);
        ++seen;
    }
    FUZZ_CHECK(seen == rs.RecordCount(), "the records read are not the record count");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string path = std::string(folder()) + "/database.mdb";
    for (const char *suffix : {"-journal", "-wal", "-shm"})
        ::unlink((path + suffix).c_str());
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    {
        QFile f(QString::fromStdString(path));
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the file");
        FUZZ_CHECK(f.write(bytes) == bytes.size(), "cannot write the file");
    }

    try {
        store::Connection con;
        con.ConnectionString = QStringLiteral("Data Source=") + QString::fromStdString(path);
        con.Open();
        store::Recordset rs;
        rs.ActiveConnection = &con;
        rs.Source = QStringLiteral("SELECT * FROM TBL_PERSON");
        rs.Open();
        readAll(rs);
        rs.SetSort(QStringLiteral("TXT0"));
        rs.SetFilter(QStringLiteral("TXT0 LIKE '%a%'"));
        readAll(rs);
    } catch (const store::Error &) {
    }

    QFile f(QString::fromStdString(path));
    FUZZ_CHECK(f.open(QIODevice::ReadOnly) && f.readAll() == bytes, "opening changed the file");
    return 0;
}
