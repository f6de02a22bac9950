// Any bytes as database.mdb: the store opens the file and reads every record, or refuses it
// with store::Error; nothing else happens (no crash, no hang, no sanitizer report), and the
// file is never written. SQLite itself, on a copy, is the reference: a file its integrity
// check rejects must be refused; a sound phone book (integrity ok, the table of persons with
// its key and five text columns, whole pages, keys within 32 bits) must open with exactly its
// rows.

#include "fuzz/fuzz_check.h"
#include "store/connection.h"
#include "store/recordset.h"

#include <QByteArray>
#include <QFile>
#include <QVariant>

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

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
                                     "/database.mdb-shm", "/reference.mdb"})
                ::unlink((std::string(dir) + name).c_str());
            ::rmdir(dir);
        });
    }
    return dir;
}

// A row as both sides see it: the key and which texts are Null.
struct Row {
    std::int64_t key = 0;
    unsigned nulls = 0;
    bool operator==(const Row &) const = default;
};

std::vector<Row> readAll(store::Recordset &rs)
{
    static const QString fields[] = {QStringLiteral("TXT0"), QStringLiteral("TXT1"),
                                     QStringLiteral("TXT2"), QStringLiteral("TXT3"),
                                     QStringLiteral("TXT4")};
    std::vector<Row> seen;
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
        Row row;
        row.key = rs.Value(QStringLiteral("TBL_PERSON_ID")).toLongLong();
        for (unsigned i = 0; i < 5; ++i)
            if (rs.Value(fields[i]).isNull())
                row.nulls |= 1u << i;
        seen.push_back(row);
    }
    FUZZ_CHECK(qsizetype(seen.size()) == rs.RecordCount(),
               "the records read are not the record count");
    return seen;
}

// What SQLite says of the file, read through a copy (immutable: nothing is written).
struct Reference {
    bool integrityOk = false; // the integrity check ran and said "ok"
    bool rejected = false;    // it said something else, or SQLite found the file damaged
    bool phoneBook = false;   // the check said "ok" and the file is a sound phone book, with:
    std::vector<Row> rows;
};

bool damageCode(int rc)
{
    return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB;
}

// "ok", or what the check found, or nothing when it could not run for another reason.
void integrity(sqlite3 *db, Reference &r)
{
    sqlite3_stmt *s = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr);
    if (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
        r.integrityOk = text && std::string(text) == "ok" && sqlite3_step(s) == SQLITE_DONE;
        r.rejected = !r.integrityOk;
    } else {
        r.rejected = damageCode(rc) || damageCode(sqlite3_extended_errcode(db));
    }
    sqlite3_finalize(s);
}

bool oneRowSays(sqlite3 *db, const char *sql, const char *expected)
{
    sqlite3_stmt *s = nullptr;
    bool said = false;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
        said = text && std::string(text) == expected && sqlite3_step(s) == SQLITE_DONE;
    }
    sqlite3_finalize(s);
    return said;
}

Reference reference(const std::string &copy, const QByteArray &bytes)
{
    Reference r;
    sqlite3 *db = nullptr;
    const std::string uri = "file:" + copy + "?immutable=1";
    const int rc =
        sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK) {
        r.rejected = damageCode(rc);
        sqlite3_close(db);
        return r;
    }
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    integrity(db, r);
    // The table: TBL_PERSON_ID the one integer primary key, TXT0 to TXT4 there.
    const bool table =
        r.integrityOk &&
        oneRowSays(db,
                   "SELECT group_concat(x, ' ') FROM (SELECT lower(name) || ':' || CASE WHEN pk "
                   "> 0 THEN upper(type) ELSE '' END || ':' || pk AS x FROM "
                   "pragma_table_info('TBL_PERSON') WHERE pk > 0 OR "
                   "lower(name) IN ('txt0','txt1','txt2','txt3','txt4') ORDER BY lower(name))",
                   "tbl_person_id:INTEGER:1 txt0::0 txt1::0 txt2::0 txt3::0 txt4::0") &&
        oneRowSays(db, "SELECT type FROM sqlite_schema WHERE name = 'TBL_PERSON' COLLATE NOCASE",
                   "table");
    // Whole pages, as many as the header says when it says a valid number.
    const auto *h = reinterpret_cast<const unsigned char *>(bytes.constData());
    bool pagesWhole = false;
    if (bytes.size() >= 100) {
        const auto be32 = [&](int at) {
            return std::uint32_t(h[at]) << 24 | std::uint32_t(h[at + 1]) << 16 |
                   std::uint32_t(h[at + 2]) << 8 | h[at + 3];
        };
        const std::uint32_t raw = std::uint32_t(h[16]) << 8 | h[17];
        const std::int64_t page = raw == 1 ? 65536 : raw;
        const bool counted = be32(28) != 0 && be32(24) == be32(92);
        pagesWhole = page >= 512 && bytes.size() % page == 0 &&
                     (!counted || bytes.size() == std::int64_t(be32(28)) * page);
    }
    if (table && pagesWhole) {
        sqlite3_stmt *s = nullptr;
        bool ok = sqlite3_prepare_v2(db,
                                     "SELECT TBL_PERSON_ID, TXT0 IS NULL, TXT1 IS NULL, TXT2 IS "
                                     "NULL, TXT3 IS NULL, TXT4 IS NULL FROM TBL_PERSON ORDER BY "
                                     "TBL_PERSON_ID",
                                     -1, &s, nullptr) == SQLITE_OK;
        int step = SQLITE_ROW;
        while (ok && (step = sqlite3_step(s)) == SQLITE_ROW) {
            Row row;
            row.key = sqlite3_column_int64(s, 0);
            ok = sqlite3_column_type(s, 0) == SQLITE_INTEGER && row.key >= INT32_MIN &&
                 row.key <= INT32_MAX;
            for (int i = 0; i < 5; ++i)
                if (sqlite3_column_int(s, i + 1))
                    row.nulls |= 1u << i;
            r.rows.push_back(row);
        }
        r.phoneBook = ok && step == SQLITE_DONE;
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string path = std::string(folder()) + "/database.mdb";
    const std::string copy = std::string(folder()) + "/reference.mdb";
    for (const char *suffix : {"-journal", "-wal", "-shm"})
        ::unlink((path + suffix).c_str());
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const std::string &p : {path, copy}) {
        QFile f(QString::fromStdString(p));
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the file");
        FUZZ_CHECK(f.write(bytes) == bytes.size(), "cannot write the file");
    }
    const Reference expected = reference(copy, bytes);

    bool opened = false;
    try {
        store::Connection con;
        con.ConnectionString = QStringLiteral("Data Source=") + QString::fromStdString(path);
        con.Open();
        store::Recordset rs;
        rs.ActiveConnection = &con;
        rs.Source = QStringLiteral("SELECT * FROM TBL_PERSON");
        rs.Open();
        const std::vector<Row> rows = readAll(rs);
        opened = true;
        if (expected.phoneBook)
            FUZZ_CHECK(rows == expected.rows, "the rows opened are not the file's rows");
        rs.SetSort(QStringLiteral("TXT0"));
        rs.SetFilter(QStringLiteral("TXT0 LIKE '%a%'"));
        readAll(rs);
    } catch (const store::Error &) {
    }
    FUZZ_CHECK(!opened || !expected.rejected, "a file SQLite finds damaged was opened");
    FUZZ_CHECK(opened || !expected.phoneBook, "a sound phone book was refused");

    QFile f(QString::fromStdString(path));
    FUZZ_CHECK(f.open(QIODevice::ReadOnly) && f.readAll() == bytes, "opening changed the file");
    return 0;
}
