// The read-ahead VFS of the loading threads: the same answers as SQLite's own reads whatever
// the order of the pages asked for, few reads of the file for a scan in either direction, no
// more bytes than asked for when the reads jump about, and nothing read in one transaction
// taken for the file in a later one.

#include "store/handles.h"
#include "store/readahead.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

namespace {

namespace ra = store::detail;

store::DbPtr open(const QString &path, const char *vfs, int flags = SQLITE_OPEN_READONLY)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw, flags, vfs);
    store::DbPtr db(raw);
    if (rc != SQLITE_OK)
        qFatal("cannot open %s: %s", qPrintable(path), sqlite3_errmsg(raw));
    // As the loading threads: a cache far smaller than the file, so that pages are read
    // again and again.
    sqlite3_exec(raw, "PRAGMA cache_size = 16", nullptr, nullptr, nullptr);
    return db;
}

void exec(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK)
        qFatal("%s: %s", sql, error);
}

// Every value of every row of the query's answer (type and bytes), as one hash.
QByteArray answer(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
        qFatal("%s: %s", sql, sqlite3_errmsg(db));
    const store::StmtPtr st(raw);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    int rows = 0;
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        ++rows;
        for (int c = 0; c < sqlite3_column_count(raw); ++c) {
            const char type = char('0' + sqlite3_column_type(raw, c));
            hash.addData(QByteArrayView(&type, 1));
            const auto *p = static_cast<const char *>(sqlite3_column_blob(raw, c));
            hash.addData(QByteArrayView(p, sqlite3_column_bytes(raw, c)));
        }
    }
    if (rc != SQLITE_DONE)
        qFatal("%s: %s", sql, sqlite3_errmsg(db));
    return hash.result().toHex() + ' ' + QByteArray::number(rows);
}

constexpr char Scattered[] =
    "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 300) "
    "SELECT T.* FROM k CROSS JOIN T ON T.rowid = (n * 7919) % 20011";

} // namespace

class TstReadahead : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void sameAnswers_data();
    void sameAnswers();
    void scanReadsAheadInFewReads_data();
    void scanReadsAheadInFewReads();
    void jumpsReadOnlyWhatIsAsked();
    void laterTransactionsSeeChanges();

private:
    QTemporaryDir m_dir;
    QString m_large;
    QString m_small;
};

void TstReadahead::initTestCase()
{
    QVERIFY(ra::readAheadVfs());
    // 20,000 rows of texts of many lengths, every 50th with a text of 9,000 bytes (pages of
    // overflow), Nulls, and every 7th row deleted again: free pages, a b-tree not in the
    // order of the file. And a file smaller than one chunk.
    m_large = m_dir.filePath(QStringLiteral("large.db"));
    m_small = m_dir.filePath(QStringLiteral("small.db"));
    const auto rw = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    {
        store::DbPtr db = open(m_large, nullptr, rw);
        exec(db.get(),
             "CREATE TABLE T(a INTEGER PRIMARY KEY, b TEXT, c TEXT);"
             "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 20000) "
             "INSERT INTO T SELECT n, 'name ' || n || substr(hex(randomblob(60)), 1, n % 97), "
             "CASE WHEN n % 50 = 0 THEN hex(zeroblob(4500)) WHEN n % 3 = 0 THEN NULL "
             "ELSE n * 1.5 END FROM k;"
             "DELETE FROM T WHERE a % 7 = 0;"
             "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 2000) "
             "INSERT INTO T(b) SELECT 'later ' || n FROM k;");
    }
    {
        store::DbPtr db = open(m_small, nullptr, rw);
        exec(db.get(), "CREATE TABLE T(a INTEGER PRIMARY KEY, b TEXT, c TEXT);"
                       "INSERT INTO T VALUES (1, 'one', NULL), (2, 'two', '');");
    }
    QVERIFY(QFileInfo(m_large).size() > 8 * 512 * 1024);
    QVERIFY(QFileInfo(m_small).size() < 32 * 1024);
}

void TstReadahead::sameAnswers_data()
{
    QTest::addColumn<bool>("large");
    QTest::addColumn<QByteArray>("sql");
    for (const bool large : {true, false}) {
        const char *const file = large ? "large file" : "small file";
        const auto row = [&](const char *what, const char *sql) {
            QTest::addRow("%s, %s", file, what) << large << QByteArray(sql);
        };
        row("every row in key order", "SELECT * FROM T ORDER BY a");
        row("every row backwards", "SELECT * FROM T ORDER BY a DESC");
        row("a range of keys", "SELECT * FROM T WHERE a BETWEEN 5000 AND 9000 ORDER BY a");
        row("keys looked up in no order", Scattered);
        row("integrity check", "PRAGMA integrity_check");
        row("counts", "SELECT count(*), sum(length(b)), count(c) FROM T");
    }
}

void TstReadahead::sameAnswers()
{
    QFETCH(bool, large);
    QFETCH(QByteArray, sql);
    const QString &path = large ? m_large : m_small;
    const store::DbPtr plain = open(path, nullptr);
    const store::DbPtr ahead = open(path, ra::readAheadVfs());
    QCOMPARE(answer(ahead.get(), sql.constData()), answer(plain.get(), sql.constData()));
}

void TstReadahead::scanReadsAheadInFewReads_data()
{
    QTest::addColumn<QByteArray>("sql");
    QTest::newRow("forwards") << QByteArray("SELECT * FROM T ORDER BY a");
    QTest::newRow("backwards") << QByteArray("SELECT * FROM T ORDER BY a DESC");
    QTest::newRow("integrity check") << QByteArray("PRAGMA integrity_check");
}

void TstReadahead::scanReadsAheadInFewReads()
{
    QFETCH(QByteArray, sql);
    const store::DbPtr db = open(m_large, ra::readAheadVfs());
    ra::resetReadAheadCounts();
    (void)answer(db.get(), sql.constData());
    const ra::ReadAheadCounts n = ra::readAheadCounts();
    const long long pages = QFileInfo(m_large).size() / 4096;
    qInfo("%lld pages: %lld reads of the file (%lld bytes), %lld served from them", pages,
          n.fileReads, n.bytes, n.served);
    QVERIFY2(n.fileReads * 4 < pages, "a scan reads the file page by page");
    QVERIFY(n.served > pages / 2);
}

void TstReadahead::jumpsReadOnlyWhatIsAsked()
{
    const store::DbPtr db = open(m_large, ra::readAheadVfs());
    ra::resetReadAheadCounts();
    (void)answer(db.get(), Scattered);
    const ra::ReadAheadCounts n = ra::readAheadCounts();
    const long long asked = (n.fileReads + n.served) * 4096;
    qInfo("%lld reads asked for, %lld bytes read", n.fileReads + n.served, n.bytes);
    QVERIFY2(n.bytes <= 2 * asked, "reads that jump about fetch chunks they do not use");
}

void TstReadahead::laterTransactionsSeeChanges()
{
    const QString path = m_dir.filePath(QStringLiteral("changing.db"));
    const store::DbPtr writer = open(path, nullptr, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    exec(writer.get(),
         "CREATE TABLE T(a INTEGER PRIMARY KEY, b TEXT);"
         "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 3000) "
         "INSERT INTO T SELECT n, 'old ' || n FROM k;");
    const store::DbPtr reader = open(path, ra::readAheadVfs());
    const store::DbPtr check = open(path, nullptr);
    const auto same = [&](const char *sql) {
        QCOMPARE(answer(reader.get(), sql), answer(check.get(), sql));
    };
    const char *const all = "SELECT * FROM T ORDER BY a";
    same(all);
    // Changed in place, then grown to many times its size.
    exec(writer.get(),
         "UPDATE T SET b = 'new' WHERE a IN (1, 1500, 3000);"
         "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 30000) "
         "INSERT INTO T(b) SELECT 'more ' || n FROM k;");
    same("SELECT b FROM T WHERE a = 1500");
    same(all);
    same("PRAGMA integrity_check");
    // Cut short: most rows gone and the file made smaller.
    exec(writer.get(), "DELETE FROM T WHERE a > 100; VACUUM;");
    same(all);
    same("PRAGMA integrity_check");
}

QTEST_GUILESS_MAIN(TstReadahead)
#include "tst_readahead.moc"
