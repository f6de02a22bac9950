// Start-up and shutdown: Load's order, the one report of a failed Load and CloseAndExit,
// and the single running copy of the real program.
#include "fixture.h"

#include "tests/common/skip.h"

#include "app/modMain.h"
#include "app/toolkit/error.h"
#include "app/toolkit/msgbox.h"
#include "app/toolkit/program.h"
#include "common/vocabulary.h"
#include "store/connection.h"
#include "store/error.h"
#include "ui/main/frm1.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// The store's own report for a file it cannot open, number and description with nothing
// added; empty when the file opened.
QString storeReport(const QString &path)
{
    // A separate connection, local to this function, so that the expected report comes from the
    // store itself and not from the window under test.
    store::Connection probe;
    probe.ConnectionString = vocab::connectionString(path);
    try {
        probe.Open();
    } catch (const store::Error &e) {
        // The form in which the window reports a failure too, as in "(380) - Invalid property
        // value", so the two texts can be compared whole.
        return QStringLiteral("(%1) - %2").arg(e.number()).arg(e.description());
    }
    return {};
}

} // namespace

class TstStartup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void loadRunsItsStepsInOrder();
    void loadFailureReportsOnceAndEnds_data();
    void loadFailureReportsOnceAndEnds();
    void storeOpenedAheadIsTaken_data();
    void storeOpenedAheadIsTaken();
    void databaseBesideTheProgram();
    void secondCopyEndsSilently();

private:
    // Shared by all tests, so each uses file names of its own: order.mdb, 1-ok.mdb and 5-ok.mdb,
    // ahead-1-0.mdb and so on.
    QTemporaryDir m_dir;
    QList<tk::MsgBoxRequest> m_boxes;
    int m_ends = 0;
    // -1 stands for "not ended", so an end with code 0 can be told from no end at all.
    int m_exitCode = -1;
};

void TstStartup::initTestCase()
{
    QVERIFY(m_dir.isValid());
    modMain::SetApplicationInfo();
    tk::setMsgBoxHook([this](const tk::MsgBoxRequest &r) {
        m_boxes << r;
        return tk::Answer::OK;
    });
    // Ending the program is only counted here, which lets a test go on and look at the window
    // after CloseAndExit or a failed Load.
    tk::setEndProgramHook([this](int code) {
        ++m_ends;
        m_exitCode = code;
    });
}

void TstStartup::init()
{
    m_boxes.clear();
    m_ends = 0;
    m_exitCode = -1;
    // The ended state outlives the window that caused it, so it is cleared before each test and
    // each data row.
    tk::resetProgramEnded();
}

// The step hooks capture local variables of the tests by reference, so they must be gone before
// another test loads a window. cleanup also runs after a test that failed halfway.
void TstStartup::cleanup()
{
    frm1::setLoadStepHookForTesting({});
    frm1::setDatabasePathForTesting({});
}

void TstStartup::loadRunsItsStepsInOrder()
{
    frm1::setDatabasePathForTesting(
        testbook::makeBook(m_dir.filePath(QStringLiteral("order.mdb")), testbook::people(2)));
    QList<int> steps;
    // The hook needs the window but is installed before the window exists. It captures this
    // pointer by reference, and the pointer is filled before Load runs the first step.
    frm1 *f = nullptr;
    frm1::setLoadStepHookForTesting([&](int step) {
        steps << step;
        // At step 3 the list is ready but there is no connection yet; by step 4 both connection
        // and record set are open, while key preview is still off.
        if (step == 3) {
            QVERIFY(!f->lvwData->isEnabled()); // columns added and the list disabled
            QCOMPARE(f->lvwData->ColumnCount(), 3);
            QVERIFY(!f->mcon);
        }
        if (step == 4) {
            QCOMPARE(f->mcon->State(), store::adStateOpen);
            QCOMPARE(f->mrst->State(), store::adStateOpen);
            QVERIFY(!f->KeyPreview());
        }
    });
    // The QPointer becomes null when the window is deleted, which is how the end of the test sees
    // that CloseAndExit disposed of it.
    QPointer<frm1> keep = f = new frm1;
    f->Load();
    QCOMPARE(steps, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    QVERIFY(m_boxes.isEmpty());
    QCOMPARE(m_ends, 0);
    QVERIFY(!f->isVisible()); // shown by Main, after Load
    QCOMPARE(f->mcon->ConnectionString,
             QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") +
                 frm1::DatabasePath() + QStringLiteral(";Persist Security Info=False"));
    QCOMPARE(f->mrst->ActiveConnection, f->mcon.get());
    QCOMPARE(f->mrst->Source, QStringLiteral("SELECT * FROM TBL_PERSON"));

    // Exit's way out: record set and connection closed and released, window unloaded.
    f->show();
    f->CloseAndExit();
    QCOMPARE(m_ends, 1);
    QCOMPARE(m_exitCode, 0);
    QVERIFY(!f->mrst);
    QVERIFY(!f->mcon);
    QVERIFY(!f->isVisible());
    // The window is deleted through a posted event, and no event loop is running here to deliver
    // it, so it is sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(keep.isNull());
}

// Load fails at three points: on opening the store, before the store is touched and after it is
// open. The last throws a standard exception without a number, for which the report shows
// -2147467259.
void TstStartup::loadFailureReportsOnceAndEnds_data()
{
    QTest::addColumn<QString>("file");     // "" missing, else a fixture is made
    QTest::addColumn<int>("failAtStep");   // 0: no injected failure
    QTest::addColumn<QString>("expected"); // "" for the store's own report

    QTest::newRow("no database file") << "" << 0 << "";
    QTest::newRow("while styling, before the store")
        << "ok.mdb" << 1 << "(380) - Invalid property value";
    QTest::newRow("after the store opened")
        << "ok.mdb" << 5 << "(-2147467259) - window refused to move";
}

void TstStartup::loadFailureReportsOnceAndEnds()
{
    QFETCH(QString, file);
    QFETCH(int, failAtStep);
    QFETCH(QString, expected);

    // The folder "missing" is never created, so the store can neither find this file nor make it.
    QString path = m_dir.filePath(QStringLiteral("missing/database.mdb"));
    if (!file.isEmpty()) {
        path = m_dir.filePath(QStringLiteral("%1-%2").arg(failAtStep).arg(file));
        testbook::makeBook(path, testbook::people(1));
    }
    frm1::setDatabasePathForTesting(path);
    if (expected.isEmpty()) {
        // The store's own number and description, with nothing added.
        expected = storeReport(path);
        QVERIFY(!expected.isEmpty());
    }
    frm1 *f = nullptr;
    bool storeOpenAtFailure = false;
    frm1::setLoadStepHookForTesting([&](int step) {
        // Load counts its steps from 1, so with failAtStep 0 the hook never throws and the failure
        // is left to the store.
        if (step != failAtStep)
            return;
        // Taken at the moment of failure, because Load releases the record set while handling the
        // error. It must be true for step 5 only, which shows that an already open store is closed
        // as well.
        storeOpenAtFailure = f->mrst && f->mrst->State() == store::adStateOpen;
        if (step == 1)
            throw tk::Error(380, QStringLiteral("Invalid property value"));
        throw std::runtime_error("window refused to move");
    });
    QPointer<frm1> keep = f = new frm1;
    f->Load();

    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].text, expected);
    QCOMPARE(m_boxes[0].title, QStringLiteral("Zorvek Phone Book"));
    QCOMPARE(m_boxes[0].buttons, tk::Buttons::OK);
    QCOMPARE(m_boxes[0].icon, tk::Icon::None);
    QCOMPARE(m_ends, 1);
    QCOMPARE(m_exitCode, 1); // a failed start is no success
    QVERIFY(tk::programEnded());
    QCOMPARE(storeOpenAtFailure, failAtStep == 5);
    QVERIFY(!f->mrst);
    QVERIFY(!f->mcon);
    QVERIFY(!f->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(keep.isNull());
    if (file.isEmpty())
        QVERIFY(!QFile::exists(path)); // nothing created
}

void TstStartup::storeOpenedAheadIsTaken_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<int>("failAtStep");   // 0: no injected failure
    QTest::addColumn<QString>("expected"); // "": no report; "store": the store's own report

    QTest::newRow("a sound file") << true << 0 << "";
    QTest::newRow("no database file") << false << 0 << "store";
    QTest::newRow("styling fails before the store is taken")
        << true << 1 << "(380) - Invalid property value";
}

// Opened ahead, the store is what Load would have opened itself, its failure reported the
// same way; a store never taken is dropped when the window ends.
void TstStartup::storeOpenedAheadIsTaken()
{
    QFETCH(bool, exists);
    QFETCH(int, failAtStep);
    QFETCH(QString, expected);

    // Gives ahead-1-0.mdb, ahead-0-0.mdb and ahead-1-1.mdb, so the row without a file cannot find
    // one made by another row.
    const QString path =
        m_dir.filePath(QStringLiteral("ahead-%1-%2.mdb").arg(int(exists)).arg(failAtStep));
    if (exists)
        testbook::makeBook(path, testbook::people(3));
    frm1::setDatabasePathForTesting(path);
    if (expected == QStringLiteral("store")) {
        expected = storeReport(path);
        QVERIFY(!expected.isEmpty());
    }
    frm1::setLoadStepHookForTesting([&](int step) {
        if (step == failAtStep)
            throw tk::Error(380, QStringLiteral("Invalid property value"));
    });
    // The path must be set before this call, which starts opening the store, and the window is
    // created only afterwards; Load then takes the store or its failure.
    frm1::StartOpeningStore();
    QPointer<frm1> keep = new frm1;
    keep->Load();
    if (expected.isEmpty()) {
        QVERIFY(m_boxes.isEmpty());
        QCOMPARE(m_ends, 0);
        QCOMPARE(keep->mcon->State(), store::adStateOpen);
        QCOMPARE(keep->mcon->DataSource(), path);
        QCOMPARE(keep->mrst->State(), store::adStateOpen);
        QCOMPARE(keep->mrst->ActiveConnection, keep->mcon.get());
        QCOMPARE(keep->mrst->RecordCount(), 3);
        keep->CloseAndExit();
    } else {
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].text, expected);
        QCOMPARE(m_exitCode, 1);
        QVERIFY(!keep->mrst);
        QVERIFY(!keep->mcon);
    }
    // One end in either case: from CloseAndExit after a good start, from Load itself after a
    // failed one.
    QCOMPARE(m_ends, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(keep.isNull());

    // Nothing of it is left for the next window: that one opens the store itself.
    tk::resetProgramEnded();
    // Without the injected failure the second window depends on the file alone: it opens the three
    // records, or reports the missing file once more.
    frm1::setLoadStepHookForTesting({});
    m_boxes.clear();
    QPointer<frm1> next = new frm1;
    next->Load();
    QCOMPARE(m_boxes.size(), exists ? 0 : 1);
    if (exists)
        QCOMPARE(next->mrst->RecordCount(), 3);
    delete next.data();
}

void TstStartup::databaseBesideTheProgram()
{
    QCOMPARE(frm1::DatabasePath(),
             QDir(tk::programFolder()).filePath(QStringLiteral("database.mdb")));
    QVERIFY(!tk::programFolder().endsWith(u'/'));
}

void TstStartup::secondCopyEndsSilently()
{
    const QString program = QStringLiteral(ZORVEK_PROGRAM);
    if (!QFile::exists(program))
        ZORVEK_SKIP_OR_FAIL_IN_CI("the program is not built beside the tests");
    // A copy of the program in a folder of its own, with a database beside it.
    const QString folder = m_dir.filePath(QStringLiteral("program"));
    // The instance name is derived from the folder, so a folder of its own keeps this test apart
    // from a copy of the program already running elsewhere. It must exist before canonicalFilePath
    // can resolve it.
    QVERIFY(QDir().mkpath(folder));
    const QString copy = folder + QStringLiteral("/zorvek-phonebook");
    QVERIFY(QFile::copy(program, copy));
    testbook::makeBook(folder + QStringLiteral("/database.mdb"), testbook::people(1));
    const QString name = tk::SingleInstance::nameFor(QFileInfo(folder).canonicalFilePath());

    auto running = [&] {
        QLocalSocket socket;
        // The name is looked up in the abstract namespace, which has no file on disk. A connection
        // succeeds only while some process listens under that name.
        socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        socket.connectToServer(name);
        return socket.waitForConnected(200);
    };
    auto start = [&](QProcess &p) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the program run where there is no display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.start(copy, {});
        return p.waitForStarted(5000);
    };

    QProcess first;
    QVERIFY(start(first));
    // The second copy may start only when the first is listening; started earlier, it could become
    // the running copy itself.
    QTRY_VERIFY_WITH_TIMEOUT(running(), 20000);

    QProcess second;
    QVERIFY(start(second));
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(second.readAllStandardOutput(), QByteArray());
    QCOMPARE(second.readAllStandardError(), QByteArray());
    QVERIFY(first.state() == QProcess::Running); // the first is untouched

    // Killed outright, the first leaves nothing that blocks the next start.
    ::kill(pid_t(first.processId()), SIGKILL);
    // Once the first process is gone its socket is gone too, so the next successful connection can
    // only be to the third copy.
    QVERIFY(first.waitForFinished(5000));
    QProcess third;
    QVERIFY(start(third));
    QTRY_VERIFY_WITH_TIMEOUT(running(), 20000);
    QVERIFY(third.state() == QProcess::Running);
    third.kill();
    third.waitForFinished(5000);
}

QTEST_MAIN(TstStartup)
#include "tst_startup.moc"
