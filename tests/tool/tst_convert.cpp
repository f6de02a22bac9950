// convert: an old Access/Jet file to a phone book database, and damaged or foreign input.

#include "helpers.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tooltest;

namespace {

const std::optional<QByteArray> Null;

// The one Jet file the tests start from. They share it, so a test that converts in place must work
// on a copy.
QString jetFixture()
{
    return fixture(QStringLiteral("node-adodb/node-adodb.mdb"));
}

// A copy of the fixture with rows added: a Null and an empty text, a 255-letter text,
// quotes, commas, semicolons and letters of several scripts.
QString makeRichCopy(const QTemporaryDir &dir)
{
    const QString copy = dir.filePath(QStringLiteral("rich.mdb"));
    QProcess p;
    p.start(QStringLiteral(MAKE_JET_COPY), {jetFixture(), copy});
    // A failure here is only a warning, and the path is returned all the same; the test then fails
    // at its own checks, with the helper's error output above them in the log.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        qWarning("make_jet_copy failed: %s", p.readAllStandardError().constData());
    return copy;
}

// A copy whose table TBL_PERSON has the shape of the old phone book's.
QString makePhoneBookCopy(const QTemporaryDir &dir, const QString &name)
{
    const QString copy = dir.filePath(name);
    QProcess p;
    // The option --person makes the helper program write the table TBL_PERSON, which convert looks
    // for when no --table is given.
    p.start(QStringLiteral(MAKE_JET_COPY), {QStringLiteral("--person"), jetFixture(), copy});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        qWarning("make_jet_copy --person failed: %s", p.readAllStandardError().constData());
    return copy;
}

// What a convert of the copy with TBL_PERSON must give. The keys 1, 2, 4, 5 and 7 have gaps on
// purpose, and the columns are name, phone, e-mail, address and description.
Rows phoneBookRows()
{
    QString longText;
    // Eight letters a round: 32 rounds make 256, and the cut takes the last blank off again. The
    // text has 255 letters but more bytes in UTF-8, so a limit counted in bytes would show.
    while (longText.size() < 255)
        longText += QStringLiteral("Ünïcødé ");
    longText.resize(255);
    const auto t = [](const char *s) { return std::optional<QByteArray>(QByteArray(s)); };
    const std::optional<QByteArray> null;
    Rows r(5);
    r[0] = {1,
            {t("Varnik Haldoran"), t("+1 555 0142"), t("varnik@example.com"),
             t("Miravel\r\nOstrania"), t("The author's own entry")}};
    r[1] = {2, {t("Jörg Müller"), null, null, t("Schloßplatz 1\r\n50667 Köln"), null}};
    r[2] = {4,
            {t("Łukasz \"Quote\", Żółć; x"), t("555-0104"), t("lukasz@example.org"),
             t("ul. Długa 5\r\nGdańsk"), t("Linia 1\r\nLinia 2")}};
    // A record without any text is still a record and keeps its key.
    r[3] = {5, {null, null, null, null, null}};
    r[4] = {7, {t("Ελένη Βλάχου"), t("+30 21 0555 0107"), null, null, longText.toUtf8()}};
    return r;
}

// The rows of the table Users. Its two text columns go by their order into the first two of the
// phone book, so the sex ends up as the phone; the other three stay Null.
Rows fixtureRows()
{
    Rows r(3);
    const char *names[3] = {"Nuintun", "Angela", "张三"};
    const char *sexes[3] = {"Male", "Female", "男"};
    for (int i = 0; i < 3; ++i) {
        // The keys count from 1, the index from 0.
        r[std::size_t(i)].key = i + 1;
        r[std::size_t(i)].txt[0] = QByteArray(names[i]);
        r[std::size_t(i)].txt[1] = QByteArray(sexes[i]);
    }
    return r;
}

} // namespace

// Each test works in a temporary directory of its own, which goes away with it. That is why the
// list of its entries can be compared whole: a leftover file of any name makes the comparison
// fail.
class TstConvert : public QObject {
    Q_OBJECT

private slots:
    void convertsTableWithKeys()
    {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("new.mdb"));
        const QByteArray before = hashOf(jetFixture());
        const Result r = run({QStringLiteral("convert"), QStringLiteral("--table"),
                              QStringLiteral("Users"), jetFixture(), out});
        QVERIFY2(r.status == 0, r.err.constData());
        // The user is told which columns were taken, as nothing in a foreign table says which of
        // them is a name or a phone.
        QVERIFY2(r.err.contains("the table Users has 2 text columns"), r.err.constData());
        COMPARE_ROWS(fixtureRows(), rows(out));
        QCOMPARE(hashOf(jetFixture()), before); // the old file is only read
        // The result must also pass the tool's own check, not just read back with the right rows.
        QCOMPARE(run({QStringLiteral("check"), out}).status, 0);
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("new.mdb")});
    }

    // The old phone book's own table: keys kept (gaps too) in order of entry, so the
    // protected record stays key 1; texts exactly, line breaks as the old program wrote them;
    // an empty text and Null both Null; new keys continue after the highest.
    void convertsPhoneBookTable()
    {
        QTemporaryDir dir;
        const QString old = makePhoneBookCopy(dir, QStringLiteral("old.mdb"));
        const QString out = dir.filePath(QStringLiteral("new.mdb"));
        // No --table here: TBL_PERSON is found by itself.
        const Result r = run({QStringLiteral("convert"), old, out});
        QVERIFY2(r.status == 0, r.err.constData());
        QVERIFY2(r.err.contains("converted 5 records into"), r.err.constData());
        // Compares keys and texts together, so a record renumbered to close a gap fails here.
        COMPARE_ROWS(phoneBookRows(), rows(out));
        const Result checked = run({QStringLiteral("check"), out});
        QVERIFY2(checked.status == 0, checked.err.constData());
        QVERIFY(checked.out.contains("protected record: key 1, Varnik Haldoran"));
        // Adds a record to the converted file to see which key comes next. The highest is 7, so it
        // must be 8 and not one of the gaps 3 or 6.
        append(out, {{QByteArray("next"), {}, {}, {}, {}}});
        QCOMPARE(rows(out).back().key, 8);
    }

    // Without NEW, as a user converts the file beside the program.
    void convertsPhoneBookInPlace()
    {
        QTemporaryDir dir;
        const QString old = makePhoneBookCopy(dir, QStringLiteral("database.mdb"));
        const QByteArray before = hashOf(old);
        const Result r = run({QStringLiteral("convert"), old});
        QVERIFY2(r.status == 0, r.err.constData());
        COMPARE_ROWS(phoneBookRows(), rows(old));
        // The old file is found again under the added ending .jet with the same content, while its
        // former name now leads to the new database.
        QCOMPARE(hashOf(old + QStringLiteral(".jet")), before);
        QCOMPARE(run({QStringLiteral("check"), old}).status, 0);
    }

    void convertsNullsLongAndMixedTexts()
    {
        QTemporaryDir dir;
        const QString copy = makeRichCopy(dir);
        const QString out = dir.filePath(QStringLiteral("new.mdb"));
        const Result r =
            run({QStringLiteral("convert"), QStringLiteral("--table=Users"), copy, out});
        QVERIFY2(r.status == 0, r.err.constData());
        // The rich copy holds the three rows of the fixture with their keys, and behind them the
        // added ones with the keys 4 to 6.
        Rows expected = fixtureRows();
        QString longName;
        // Three letters a round, so 85 rounds give 255 exactly. Latin, Arabic and ASCII letters
        // take turns, which gives each a place all along the text.
        while (longName.size() < 255)
            longName += QStringLiteral("Ä\u0634z");
        longName.resize(255);
        // A column not set below stays Null, and Null is what the comparison then expects.
        Row quote, nulls, longest;
        quote.key = 4;
        quote.txt[0] = QByteArray("Łukasz \"Quote\", Żółć; x");
        nulls.key = 5; // a Null name and an empty text: both Null, as the program stores them
        longest.key = 6;
        longest.txt[0] = longName.toUtf8();
        // Greek and Hebrew in one short text, next to the name of full length in the same record.
        longest.txt[1] = QByteArray("Ω שלום");
        expected.insert(expected.end(), {quote, nulls, longest});
        COMPARE_ROWS(expected, rows(out));
    }

    // Without NEW the old file is kept as OLD.jet and the new database takes its name.
    void convertsInPlace()
    {
        QTemporaryDir dir;
        const QString old = dir.filePath(QStringLiteral("database.mdb"));
        QVERIFY(QFile::copy(jetFixture(), old));
        const QByteArray before = hashOf(old);
        const Result r = run(
            {QStringLiteral("convert"), QStringLiteral("--table"), QStringLiteral("Users"), old});
        QVERIFY2(r.status == 0, r.err.constData());
        // The message must give the full path of the kept file, so that the user can find it.
        QVERIFY(r.err.contains("kept as " + (old + QStringLiteral(".jet")).toUtf8()));
        QCOMPARE(hashOf(old + QStringLiteral(".jet")), before);
        COMPARE_ROWS(fixtureRows(), rows(old));
        // The extra parentheses keep the commas of the list from being taken for further arguments
        // of the macro. A list with a single entry does without them.
        QCOMPARE(entries(dir.path()),
                 (QStringList{QStringLiteral("database.mdb"), QStringLiteral("database.mdb.jet")}));

        // A second run finds a database, not a Jet file.
        const Result again = run({QStringLiteral("convert"), old});
        QCOMPARE(again.status, 1);
        QVERIFY(again.err.contains("already a phone book database"));
    }

    // New phone books are for their owner only, whatever the umask; a file that replaces
    // another keeps that one's mode.
    void newFilesArePrivate_data()
    {
        // An oldMode of 0 leaves the old file's mode alone; mode is what the file made must have
        // in the end.
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("oldMode");
        QTest::addColumn<int>("mode");
        QTest::newRow("init") << QStringLiteral("init") << 0 << 0600;
        QTest::newRow("convert to a new file") << QStringLiteral("convert new") << 0 << 0600;
        // 0640 is neither the private 0600 nor the 0644 that a plain new file gets under the umask
        // 022, so only a mode taken over from the old file passes.
        QTest::newRow("convert in place") << QStringLiteral("convert") << 0640 << 0640;
    }
    void newFilesArePrivate()
    {
        QFETCH(QString, command);
        QFETCH(int, oldMode);
        QFETCH(int, mode);
        QTemporaryDir dir;
        const QString old = makePhoneBookCopy(dir, QStringLiteral("old.mdb"));
        if (oldMode)
            QVERIFY(::chmod(QFile::encodeName(old).constData(), mode_t(oldMode)) == 0);
        // The file whose mode is looked at: a new one for init and for convert with NEW, the old
        // file's own name for the convert in place.
        const QString made = command == u"init"          ? dir.filePath(QStringLiteral("i.mdb"))
                             : command == u"convert new" ? dir.filePath(QStringLiteral("n.mdb"))
                                                         : old;
        QStringList args = command == u"init" ? QStringList{QStringLiteral("init"), made}
                                              : QStringList{QStringLiteral("convert"), old};
        if (command == u"convert new")
            args << made;
        // The program started by run inherits the umask, and 022 would let others read a file made
        // carelessly. The former value is put back before any check, since a failing check returns
        // at once and would leave 022 to the tests that follow.
        const mode_t mask = ::umask(022);
        const Result r = run(args);
        ::umask(mask);
        QVERIFY2(r.status == 0, r.err.constData());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(made).constData(), &st), 0);
        // The mask cuts off the file type, which st_mode holds too, and leaves the permission bits
        // with set-id and sticky.
        QCOMPARE(int(st.st_mode & 07777), mode);
    }

    void dryRunWritesNothing()
    {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("new.mdb"));
        // NEW is named although nothing may be written; the empty directory at the end shows that
        // the name was not used.
        const Result r =
            run({QStringLiteral("convert"), QStringLiteral("--dry-run"), QStringLiteral("--table"),
                 QStringLiteral("Users"), jetFixture(), out});
        QCOMPARE(r.status, 0);
        // The records go to standard output as CSV with CR LF line ends, and a Null is an empty
        // field. The count goes to the error output, so it does not mix with the data.
        QCOMPARE(r.out, QByteArray("Full Name,Phone,EMail,Address,Description\r\n"
                                   "Nuintun,Male,,,\r\nAngela,Female,,,\r\n张三,男,,,\r\n"));
        QVERIFY(r.err.contains("would write 3 records"));
        QCOMPARE(entries(dir.path()), QStringList());
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("message");
        // The message lists the tables there are, so that the user can name one at the next try.
        QTest::newRow("no TBL_PERSON")
            << QStringLiteral("default table")
            << QByteArray("no table TBL_PERSON (its tables: Users; name one with --table)");
        QTest::newRow("no such table")
            << QStringLiteral("other table") << QByteArray("no table Nope");
        QTest::newRow("SQLite file")
            << QStringLiteral("sqlite") << QByteArray("already a phone book database (SQLite)");
        QTest::newRow("random bytes")
            << QStringLiteral("random") << QByteArray("not an Access/Jet file");
        QTest::newRow("empty") << QStringLiteral("empty") << QByteArray("empty (0 bytes)");
        QTest::newRow("missing") << QStringLiteral("missing") << QByteArray("no such file");
        QTest::newRow("NEW exists")
            << QStringLiteral("new exists") << QByteArray("exists already; it is not overwritten");
        QTest::newRow("OLD.jet exists")
            << QStringLiteral("jet exists") << QByteArray(".jet: the file exists already");
        QTest::newRow("held open")
            << QStringLiteral("held") << QByteArray("the phone book has this file open");
    }
    // A clear error; no file is written or changed.
    void refusals()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        const QString old = dir.filePath(QStringLiteral("old.mdb"));
        QString target = dir.filePath(QStringLiteral("new.mdb"));
        QStringList args{QStringLiteral("convert")};
        // Sets up the old file for each kind. "missing" makes none at all, and the kinds not named
        // here get a sound copy of the fixture, so that only the circumstance under test can be
        // the cause of the refusal.
        if (kind == u"sqlite") {
            QCOMPARE(run({QStringLiteral("init"), old}).status, 0);
        } else if (kind == u"random") {
            QByteArray junk(3000, 'x');
            junk[0] = 0;
            writeAll(old, junk);
        } else if (kind == u"empty") {
            writeAll(old, {});
        } else if (kind != u"missing") {
            QVERIFY(QFile::copy(jetFixture(), old));
        }
        if (kind == u"other table")
            args << QStringLiteral("--table") << QStringLiteral("Nope");
        // These kinds need a table that exists; the fixture has no TBL_PERSON, and its lack would
        // be a second reason to refuse.
        if (kind == u"new exists" || kind == u"jet exists" || kind == u"held")
            args << QStringLiteral("--table") << QStringLiteral("Users");
        if (kind == u"new exists")
            writeAll(target, "mine");
        if (kind == u"jet exists")
            writeAll(old + QStringLiteral(".jet"), "mine");
        args << old;
        // The file OLD.jet and the check for an open phone book are tested on the convert in
        // place, which is asked for by leaving NEW out.
        if (kind != u"jet exists" && kind != u"held")
            args << target;
        int fd = -1;
        if (kind == u"held") {
            // The lock belongs to this open descriptor and stands against the converter, which is
            // another process and opens the file for itself. It lasts until the descriptor is
            // closed, so it must stay open through the run.
            fd = ::open(QFile::encodeName(old).constData(), O_RDONLY);
            QCOMPARE(::flock(fd, LOCK_SH), 0);
        }
        // Listed after all is set up and before the run, so that the files laid out above count as
        // expected and anything more is the converter's doing.
        const QStringList listed = entries(dir.path());
        const QByteArray before = QFile::exists(old) ? hashOf(old) : QByteArray();
        const Result r = run(args);
        // Closed ahead of the checks, as the first that fails would return and leave the file open
        // and locked.
        if (fd >= 0)
            ::close(fd);
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(message), r.err.constData());
        QCOMPARE(entries(dir.path()), listed);
        // With a missing file there was nothing to hash, and the list of entries above already
        // shows that none was made.
        if (!before.isEmpty())
            QCOMPARE(hashOf(old), before);
    }

    // Truncated copies and copies with bytes changed: each gives a clear error (or, when the
    // damage missed what is read, a sound database), within the time limit, never a crash
    // of the tool and never a half-written file.
    void damagedCopies_data()
    {
        QTest::addColumn<bool>("phoneBook");
        QTest::newRow("table Users") << false;
        QTest::newRow("table TBL_PERSON") << true;
    }
    void damagedCopies()
    {
        QFETCH(bool, phoneBook);
        QTemporaryDir dir;
        const QByteArray original = readAll(
            phoneBook ? makePhoneBookCopy(dir, QStringLiteral("good.mdb")) : makeRichCopy(dir));
        QVERIFY(original.size() > 8192);
        QList<QByteArray> copies;
        // Six cuts, from 21 bytes to all but the last 1000. Some fall on a round size and one,
        // 12305, lies 17 bytes behind the third block of 4096, so the file ends both at and inside
        // a block.
        for (const qsizetype size :
             {qsizetype(21), qsizetype(2048), qsizetype(4096), qsizetype(4096 * 3 + 17),
              original.size() / 2, original.size() - 1000})
            copies << original.left(size);
        // The fixed seed gives the same damage in every run, so a copy reported by its number can
        // be made again.
        QRandomGenerator random(20031030);
        for (int i = 0; i < 40; ++i) {
            QByteArray c = original;
            // The number of draws doubles from 1 to 512 and then starts again, so 40 copies go
            // through the ten steps four times: from a single byte to damage all over the file.
            const int flips = 1 << (i % 10);
            for (int k = 0; k < flips; ++k)
                c[qsizetype(random.bounded(24, int(c.size())))] = char(random.bounded(256));
            copies << c;
        }
        int failed = 0;
        for (qsizetype i = 0; i < copies.size(); ++i) {
            const QString old = dir.filePath(QStringLiteral("bad%1.mdb").arg(i));
            const QString out = dir.filePath(QStringLiteral("out%1.mdb").arg(i));
            writeAll(old, copies[i]);
            // The limit keeps damage that would send the reader in circles from holding up the
            // whole test.
            QStringList args{QStringLiteral("convert"), QStringLiteral("--time-limit"),
                             QStringLiteral("10")};
            if (!phoneBook)
                args << QStringLiteral("--table") << QStringLiteral("Users");
            const Result r = run(args << old << out);
            // Damage may end in success or in a plain refusal; any other status fails. Copies 0 to
            // 5 are the cut ones, 6 to 45 those with bytes changed.
            QVERIFY2(r.status == 0 || r.status == 1, qPrintable(QStringLiteral("copy %1").arg(i)));
            if (r.status == 1) {
                ++failed;
                // The error must name the file it is about, right behind the program and the
                // command.
                QVERIFY2(r.err.startsWith("zorvek-phonebook-db convert: " + old.toUtf8() + ": "),
                         r.err.constData());
                QVERIFY(!QFile::exists(out));
            } else {
                // A whole, well-formed database; damaged keys or texts may still be reported
                // (a missing key 1, say), but never damage of the file.
                const Result checked = run({QStringLiteral("check"), out});
                QVERIFY2(checked.out.contains("integrity: ok\nschema: TBL_PERSON ok"),
                         checked.err.constData());
                QVERIFY2(checked.status == 0 || checked.err.contains("key 1, is missing"),
                         checked.err.constData());
            }
            // Success or not, the damaged file must still have the bytes it was given.
            QCOMPARE(readAll(old), copies[i]);
        }
        QVERIFY(failed >= 6); // every truncated copy at least
        // Nothing but the copies and the sound results is left.
        for (const QString &name : entries(dir.path()))
            QVERIFY2(!name.startsWith(u'.'), qPrintable(name));
    }

    // The phone book takes the old file while it is converted in place, after the check at
    // the start: the convert looks again just before it puts the new file in its place, and
    // leaves the old one as it was.
    void inPlaceLooksAgainBeforeCommit_data()
    {
        // The second row runs through the same pause without a lock. It shows that the pause alone
        // does not make the convert fail.
        QTest::addColumn<bool>("taken");
        QTest::newRow("taken meanwhile") << true;
        QTest::newRow("left alone") << false;
    }
    void inPlaceLooksAgainBeforeCommit()
    {
        QFETCH(bool, taken);
        QTemporaryDir dir;
        const QString old = dir.filePath(QStringLiteral("database.mdb"));
        QVERIFY(QFile::copy(jetFixture(), old));
        const QByteArray before = hashOf(old);
        int fd = -1;
        bool reached = false;
        // The function is called while the converter waits at the point just before its second
        // look. The file is free at the start, so the first check passes, and taken only then.
        const Result r = runWithPauseBeforeRecheck(
            {QStringLiteral("convert"), QStringLiteral("--table"), QStringLiteral("Users"), old},
            [&] {
                if (!taken)
                    return;
                fd = ::open(QFile::encodeName(old).constData(), O_RDONLY);
                // A failure here leaves only the lambda; the converter goes on, and the checks
                // below decide.
                QCOMPARE(::flock(fd, LOCK_SH), 0); // as the phone book holds its file
            },
            &reached);
        // The descriptor outlives the lambda on purpose: closed inside it, the lock would be gone
        // before the converter looked again.
        if (fd >= 0)
            ::close(fd);
        // Without this the row "left alone" would pass even if the converter had never come to the
        // pause.
        QVERIFY2(reached, r.err.constData());
        if (taken) {
            QCOMPARE(r.status, 1);
            QVERIFY2(r.err.contains("the phone book has this file open"), r.err.constData());
            // The old file keeps its name and content. The list below then shows that neither a
            // .jet file nor an unfinished new one is left beside it.
            QCOMPARE(hashOf(old), before);
            QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("database.mdb")});
        } else {
            QVERIFY2(r.status == 0, r.err.constData());
            QCOMPARE(hashOf(old + QStringLiteral(".jet")), before);
            QCOMPARE(entries(dir.path()), (QStringList{QStringLiteral("database.mdb"),
                                                       QStringLiteral("database.mdb.jet")}));
        }
    }
};

QTEST_GUILESS_MAIN(TstConvert)
#include "tst_convert.moc"
