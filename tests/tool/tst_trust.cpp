// Files the tool cannot take at their word: objects another program added, damaged copies,
// the journal of an interrupted save, and a file in WAL mode.

#include "helpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using namespace tooltest;

namespace {

QString makeBook(const QTemporaryDir &dir, int sample = 20)
{
    const QString db = dir.filePath(QStringLiteral("d.mdb"));
    [&] {
        QCOMPARE(
            run({QStringLiteral("init"), QStringLiteral("--sample=%1").arg(sample), db}).status, 0);
    }();
    return db;
}

} // namespace

class TstTrust : public QObject {
    Q_OBJECT

private slots:
    // A trigger on TBL_PERSON is another program's code run on every write: check names it
    // as a problem and the tool writes nothing to such a file. Views, indexes and tables are
    // only listed.
    void otherObjects_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QByteArray>("listed");
        QTest::addColumn<bool>("refused");
        QTest::newRow("a trigger that wipes the others")
            << QByteArray("CREATE TRIGGER wipe AFTER INSERT ON TBL_PERSON BEGIN DELETE FROM "
                          "TBL_PERSON WHERE TBL_PERSON_ID NOT IN (1, NEW.TBL_PERSON_ID); END")
            << QByteArray("  trigger wipe on TBL_PERSON\n") << true;
        QTest::newRow("a trigger on update")
            << QByteArray("CREATE TABLE seen(x); CREATE TRIGGER \"Spy\" BEFORE UPDATE ON "
                          "tbl_person BEGIN INSERT INTO seen VALUES(OLD.TXT1); END")
            << QByteArray("other objects: 2\n  table seen\n  trigger Spy on tbl_person\n") << true;
        QTest::newRow("a view, an index and a table")
            << QByteArray("CREATE VIEW names AS SELECT TXT0 FROM TBL_PERSON; CREATE INDEX "
                          "byphone ON TBL_PERSON(TXT1); CREATE TABLE notes(x)")
            << QByteArray("other objects: 3\n  view names\n  index byphone on TBL_PERSON\n  "
                          "table notes\n")
            << false;
        QTest::newRow("nothing else")
            << QByteArray() << QByteArray("other objects: none\n") << false;
    }
    void otherObjects()
    {
        QFETCH(QByteArray, sql);
        QFETCH(QByteArray, listed);
        QFETCH(bool, refused);
        QTemporaryDir dir;
        const QString db = makeBook(dir);
        if (!sql.isEmpty())
            tooltest::sql(db, sql);
        const Result checked = run({QStringLiteral("check"), db});
        QVERIFY2(checked.out.contains(listed), checked.out.constData());
        QCOMPARE(checked.status, refused ? 1 : 0);
        if (refused)
            QVERIFY2(checked.err.contains("another program's code that runs whenever a record is "
                                          "written"),
                     checked.err.constData());

        const QString csv = dir.filePath(QStringLiteral("in.csv"));
        writeAll(csv, "Full Name\r\nNew Person\r\n");
        const QByteArray before = hashOf(db);
        const Result imported = run({QStringLiteral("import"), csv, db});
        if (refused) {
            QCOMPARE(imported.status, 1);
            QVERIFY2(imported.err.contains("the table TBL_PERSON has a trigger") &&
                         imported.err.contains("Nothing was written"),
                     imported.err.constData());
            QCOMPARE(hashOf(db), before);
            // Reading goes on.
            QCOMPARE(run({QStringLiteral("import"), QStringLiteral("--dry-run"), csv, db}).status,
                     0);
            QCOMPARE(run({QStringLiteral("export"), db}).status, 0);
        } else {
            QVERIFY2(imported.status == 0, imported.err.constData());
            QCOMPARE(rows(db).size(), std::size_t(22));
        }
    }
};

QTEST_GUILESS_MAIN(TstTrust)
#include "tst_trust.moc"
