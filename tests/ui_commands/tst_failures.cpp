// Failures of the store after start-up, reported by the runner around every command, and close
// requests from the window system.
#include "harness.h"

#include "app/toolkit/error.h"
#include "common/vocabulary.h"
#include "store/error.h"
#include "ui/main/frm1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTest>

namespace Cmd = vocab::Cmd;

using harness::OtherProgram;
using harness::Row;
using harness::Window;

// Needed to carry the type through a test table; closeRequests has a column of QList<tk::Answer>.
Q_DECLARE_METATYPE(tk::Answer)

namespace {

// How another program makes the next write fail, and how it stops doing so.
enum class Cause { Locked, Refused, RowRemoved };

// `operation` is the SQL verb of the write to come (INSERT, UPDATE or DELETE) and matters for
// Refused alone. Locked lasts until removeCause releases it.
void applyCause(OtherProgram &other, Cause cause, const char *operation)
{
    switch (cause) {
    case Cause::Locked:
        other.lock(); // the write waits out the busy timeout
        break;
    case Cause::Refused: {
        // The trigger is stored in the database file, so it also acts on writes from the window's
        // connection. With "UPDATE" the text begins "CREATE TRIGGER refuse BEFORE UPDATE ON
        // TBL_PERSON"; RAISE(ABORT) then fails the statement and undoes what it changed.
        const QByteArray sql = QByteArray("CREATE TRIGGER refuse BEFORE ") + operation +
                               " ON TBL_PERSON BEGIN SELECT RAISE(ABORT, 'refused by a check "
                               "of another program'); END";
        other.exec(sql.constData());
        break;
    }
    case Cause::RowRemoved:
        // Key 2 is the record on which saveFails and deleteFails stand when they call this.
        other.exec("DELETE FROM TBL_PERSON WHERE TBL_PERSON_ID = 2");
        break;
    }
}

// A removed row is not put back: both callers return before this point for RowRemoved. The trigger
// name must match the one in applyCause.
void removeCause(OtherProgram &other, Cause cause)
{
    if (cause == Cause::Locked)
        other.release();
    else if (cause == Cause::Refused)
        other.exec("DROP TRIGGER refuse");
}

// Takes what stands between the parentheses: in "(5) - gone" the ")" is at index 2, so mid(1, 1)
// gives "5". A minus sign is kept. The text must have passed isFailureReport first.
qint32 reportedNumber(const tk::MsgBoxRequest &box)
{
    return box.text.mid(1, box.text.indexOf(u')') - 1).toInt();
}

// `rows` is a copy, so the caller's list stays whole for later comparisons.
std::vector<Row> withoutKey(std::vector<Row> rows, int key)
{
    std::erase_if(rows, [key](const Row &r) { return r.key == key; });
    return rows;
}

// Builds the texts expected in the file from what was typed: an empty box leaves its column unset,
// matching how the window stores it.
harness::Texts textsOf(const QStringList &boxes)
{
    harness::Texts t;
    for (int i = 0; i < 5; ++i)
        if (!boxes.value(i).isEmpty())
            t[std::size_t(i)] = boxes.value(i);
    return t;
}

} // namespace

// The macro specializes a Qt template and so has to stand at global scope, after the unnamed
// namespace that holds Cause.
Q_DECLARE_METATYPE(Cause)

class TstFailures : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls the _data slot first to fill a table, then runs the slot of the same name once
    // for each row. A slot without a _data partner runs once.
    void saveFails_data();
    void saveFails();
    void deleteFails_data();
    void deleteFails();
    void reportText_data();
    void reportText();
    void failureInsideANestedCommandIsReportedOnce();
    void closeRequests_data();
    void closeRequests();
    void closeRequestWhileAQuestionIsOpenIsRefused();
};

// --- Failed writes ---

void TstFailures::saveFails_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<Cause>("cause");
    QTest::newRow("add, file locked by another program") << int(frm1::ModeAdd) << Cause::Locked;
    QTest::newRow("add, write refused by the database") << int(frm1::ModeAdd) << Cause::Refused;
    QTest::newRow("edit, file locked by another program") << int(frm1::ModeEdit) << Cause::Locked;
    QTest::newRow("edit, write refused by the database") << int(frm1::ModeEdit) << Cause::Refused;
    // Edit only: adding a record does not depend on an existing row, so a removed one cannot make
    // it fail.
    QTest::newRow("edit, row removed by another program")
        << int(frm1::ModeEdit) << Cause::RowRemoved;
}

// Works in two rounds. The first Save fails and must leave mode, texts, focus, memory and file as
// they were; the second shows that the window can still leave the entry mode, by storing the same
// texts or, when the row is gone, by dropping them.
void TstFailures::saveFails()
{
    QFETCH(int, mode);
    QFETCH(Cause, cause);
    const std::vector<Row> rows = harness::people(3);
    Window w(rows);
    // Edit is refused on key 1, so the test moves on to the second record.
    w.click(Cmd::First);
    w.click(Cmd::Next); // key 2
    w.click(mode == frm1::ModeAdd ? Cmd::AddNew : Cmd::Edit);
    const QStringList typed{QStringLiteral("Typed Name"), QStringLiteral("42"), QString(),
                            QStringLiteral("Line 1\nLine 2"), QString()};
    w.setTexts(typed);
    // The third box is neither the first one nor a button, so the focus check below notices a
    // failed Save that moves the focus.
    w->txt[2]->widget()->setFocus();
    OtherProgram other(w.path());
    applyCause(other, cause, mode == frm1::ModeAdd ? "INSERT" : "UPDATE");
    // Read after the cause is applied, because RowRemoved itself changes the file: `fileBefore`
    // then holds keys 1 and 3 while `rows` still holds 1, 2 and 3.
    const std::vector<Row> fileBefore = harness::readFile(w.path());

    // One answer for the question; the failure report finds the queue empty and gets its default
    // answer.
    w.boxes().answers = {tk::Answer::Yes};
    w.click(Cmd::Save);

    // The question, then the report; nothing after the failing step ran.
    QCOMPARE(w.boxes().seen.size(), 2);
    const tk::MsgBoxRequest &report = w.boxes().seen[1];
    QVERIFY2(harness::isFailureReport(report), qPrintable(report.text));
    // Just this cause has a number fixed by the store; for the other two the shape of the report
    // is enough.
    if (cause == Cause::RowRemoved)
        QCOMPARE(reportedNumber(report), store::errc::RowGone);
    QVERIFY(!w.ended());
    QVERIFY(w->isVisible());
    QCOMPARE(w->Mode, mode);
    QCOMPARE(w.texts(), typed);
    QVERIFY(!w->txt[0]->Locked());
    QVERIFY(w->cmd[Cmd::Save]->isEnabled());
    QVERIFY(!w->cmd[Cmd::AddNew]->isEnabled());
    QCOMPARE(QApplication::focusWidget(), w->txt[2]->widget());
    // Memory is as the file was: no half-added record, no half-changed one.
    QCOMPARE(w.memory(), rows);
    QCOMPARE(harness::readFile(w.path()), fileBefore);
    // In add mode a record left over from the failed insert would make this 4.
    QCOMPARE(w->mrst->RecordCount(), 3);
    QCOMPARE(w.currentKey(), 2);
    // After RowRemoved the two differ on purpose: memory keeps key 2, which the file no longer
    // has.
    if (cause != Cause::RowRemoved) {
        QString why;
        QVERIFY2(w.memoryEqualsFile(&why), qPrintable(why));
    }

    if (cause == Cause::RowRemoved) {
        // Nothing to retry against: No drops the typed texts.
        w.boxes().answers = {tk::Answer::No};
        w.click(Cmd::Save);
        // The two boxes from before plus one question. No writes nothing, so no second report
        // follows.
        QCOMPARE(w.boxes().seen.size(), 3);
        QCOMPARE(w->Mode, frm1::ModeBrowse);
        QCOMPARE(harness::readFile(w.path()), withoutKey(rows, 2));
        return;
    }

    // The cause is gone: the same Save succeeds.
    removeCause(other, cause);
    // The texts are not typed again: the retry relies on the failed Save having kept them in the
    // boxes.
    w.boxes().answers = {tk::Answer::Yes};
    w.click(Cmd::Save);
    // Question, report, question: a Save that succeeds adds no report.
    QCOMPARE(w.boxes().seen.size(), 3);
    QCOMPARE(w->Mode, frm1::ModeBrowse);
    // An added record gets key 4, one above the highest of the three; an edit changes index 1,
    // which is key 2.
    std::vector<Row> expected = rows;
    if (mode == frm1::ModeAdd)
        expected.push_back(Row::fromTexts(4, textsOf(typed)));
    else
        expected[1].setTexts(textsOf(typed));
    QCOMPARE(harness::readFile(w.path()), expected);
    QString why;
    QVERIFY2(w.memoryEqualsFile(&why), qPrintable(why));
    QCOMPARE(w.currentKey(), mode == frm1::ModeAdd ? 4 : 2);
    QCOMPARE(w.texts(), typed);
}

void TstFailures::deleteFails_data()
{
    QTest::addColumn<Cause>("cause");
    QTest::addColumn<bool>("byKey"); // the Delete key instead of the button
    QTest::newRow("file locked by another program") << Cause::Locked << false;
    QTest::newRow("delete refused by the database") << Cause::Refused << false;
    QTest::newRow("row removed by another program") << Cause::RowRemoved << false;
    // The key takes another road to the same command, so its failure has to be reported in the
    // same way.
    QTest::newRow("delete refused, by the Delete key") << Cause::Refused << true;
}

void TstFailures::deleteFails()
{
    QFETCH(Cause, cause);
    QFETCH(bool, byKey);
    const std::vector<Row> rows = harness::people(3);
    Window w(rows);
    w.click(Cmd::First);
    w.click(Cmd::Next);
    OtherProgram other(w.path());
    applyCause(other, cause, "DELETE");
    const std::vector<Row> fileBefore = harness::readFile(w.path());

    w.boxes().answers = {tk::Answer::Yes};
    // The key goes to whichever widget has the focus, and the window turns it into the Delete
    // command.
    if (byKey)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    else
        w.click(Cmd::Delete);

    QCOMPARE(w.boxes().seen.size(), 2);
    QCOMPARE(w.boxes().seen[0].text, QStringLiteral("Do you want to delete this record?"));
    const tk::MsgBoxRequest &report = w.boxes().seen[1];
    QVERIFY2(harness::isFailureReport(report), qPrintable(report.text));
    QVERIFY(!w.ended());
    QCOMPARE(w->Mode, frm1::ModeBrowse);
    // The failed delete must not move the cursor or clear the display, even when the row is
    // already gone from the file.
    QCOMPARE(w.currentKey(), 2);
    QCOMPARE(w->txt[0]->Text(), QStringLiteral("Person 2"));
    QVERIFY(w->fraCurrentRecord->isVisible());
    QCOMPARE(w.memory(), rows);
    QCOMPARE(harness::readFile(w.path()), fileBefore);

    // The window goes on working.
    w.click(Cmd::Next);
    // Stepping away and back shows that the cursor is still usable. For RowRemoved this returns to
    // key 2, which lives on in memory alone.
    QCOMPARE(w.currentKey(), 3);
    w.click(Cmd::Previous);
    QCOMPARE(w.currentKey(), 2);
    if (cause == Cause::RowRemoved)
        return;

    removeCause(other, cause);
    w.boxes().answers = {tk::Answer::Yes};
    w.click(Cmd::Delete);
    QCOMPARE(w.boxes().seen.size(), 3);
    QCOMPARE(harness::readFile(w.path()), withoutKey(rows, 2));
    QString why;
    QVERIFY2(w.memoryEqualsFile(&why), qPrintable(why));
    // With key 2 deleted, the record after it becomes the current one.
    QCOMPARE(w.currentKey(), 3);
}

// --- The runner ---

void TstFailures::reportText_data()
{
    QTest::addColumn<bool>("toolkit"); // a tk::Error, else a store::Error
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("text");
    QTest::newRow("store, SQLite code") << false << 5 << "Cannot save: the file is locked"
                                        << "(5) - Cannot save: the file is locked";
    // The sign belongs to the number and must appear inside the parentheses.
    QTest::newRow("store, negative number") << false << store::errc::RowGone << "gone"
                                            << "(-2147217908) - gone";
    QTest::newRow("toolkit") << true << 383 << "Text property is read-only"
                             << "(383) - Text property is read-only";
}

void TstFailures::reportText()
{
    QFETCH(bool, toolkit);
    QFETCH(int, number);
    QFETCH(QString, description);
    QFETCH(QString, text);
    Window w(harness::people(2));
    // The lambda throws either error type straight into the runner, which has to turn both into
    // the same kind of box and let neither escape to the test.
    w->runCommand([&] {
        if (toolkit)
            throw tk::Error(number, description);
        throw store::Error(number, description);
    });
    QCOMPARE(w.boxes().seen.size(), 1);
    const tk::MsgBoxRequest &box = w.boxes().seen.front();
    QCOMPARE(box.text, text);
    QCOMPARE(box.title, QStringLiteral("Note"));
    QCOMPARE(box.icon, tk::Icon::Critical);
    QCOMPARE(box.buttons, tk::Buttons::OK);
    QVERIFY(!w.ended());

    // A command that succeeds shows nothing.
    bool ran = false;
    w->runCommand([&] { ran = true; });
    QVERIFY(ran);
    QCOMPARE(w.boxes().seen.size(), 1);
}

// The inner runCommand must let the failure pass on rather than report it and return. Otherwise
// the outer command would continue after a failed step, or the user would see the same failure
// twice.
void TstFailures::failureInsideANestedCommandIsReportedOnce()
{
    Window w(harness::people(2));
    bool outerGoesOn = false;
    w->runCommand([&] {
        w->runCommand([] { throw store::Error(7, QStringLiteral("inner")); });
        outerGoesOn = true;
    });
    QVERIFY(!outerGoesOn);
    QCOMPARE(w.boxes().seen.size(), 1);
    QCOMPARE(w.boxes().seen.front().text, QStringLiteral("(7) - inner"));
}

// --- Close requests ---

void TstFailures::closeRequests_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("byEvent"); // a QCloseEvent sent to the window, else close()
    QTest::addColumn<QList<tk::Answer>>("answers");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<int>("boxes");

    // `enter` is an empty queue, so the box gets its default answer, which is No for the exit
    // question.
    const QList<tk::Answer> yes{tk::Answer::Yes}, no{tk::Answer::No}, enter;
    // Each case is entered twice, for example as "add, close()" and "add, close event". Outside
    // browse mode a Yes is queued although no box is expected, so a question asked by mistake
    // would close the window and fail the row.
    for (bool byEvent : {false, true}) {
        const QString via = byEvent ? QStringLiteral(", close event") : QStringLiteral(", close()");
        // Returns a pointer because an `auto` return type would drop the reference and try to copy
        // the QTestData, which cannot be copied.
        auto row = [&](const char *name) {
            return &QTest::newRow(qPrintable(QString::fromLatin1(name) + via));
        };
        *row("browse, Yes") << int(frm1::ModeBrowse) << byEvent << yes << true << 1;
        *row("browse, No") << int(frm1::ModeBrowse) << byEvent << no << false << 1;
        *row("browse, Enter") << int(frm1::ModeBrowse) << byEvent << enter << false << 1;
        *row("add") << int(frm1::ModeAdd) << byEvent << yes << false << 0;
        *row("edit") << int(frm1::ModeEdit) << byEvent << yes << false << 0;
        *row("find") << int(frm1::ModeFind) << byEvent << yes << false << 0;
        *row("sort") << int(frm1::ModeSort) << byEvent << yes << false << 0;
        *row("about") << int(frm1::ModeAbout) << byEvent << yes << false << 0;
    }
}

void TstFailures::closeRequests()
{
    QFETCH(int, mode);
    QFETCH(bool, byEvent);
    QFETCH(QList<tk::Answer>, answers);
    QFETCH(bool, closes);
    QFETCH(int, boxes);
    Window w(harness::people(3));
    // Moves from key 1 to key 2, since Edit would be refused on key 1.
    w.click(Cmd::Next);
    QStringList typed;
    if (mode == frm1::ModeAdd || mode == frm1::ModeEdit) {
        w.click(mode == frm1::ModeAdd ? Cmd::AddNew : Cmd::Edit);
        typed = QStringList{QStringLiteral("typed"), QStringLiteral("1"), {}, {}, {}};
        w.setTexts(typed);
    } else if (mode != frm1::ModeBrowse) {
        // These modes are set directly, without their buttons; ApplyMode brings the controls in
        // line with the new Mode.
        w->Mode = mode;
        w->ApplyMode();
    }
    w.boxes().answers = answers;

    bool accepted;
    if (byEvent) {
        // A QCloseEvent starts out accepted, so a refusal shows only if the window ignores it
        // explicitly.
        QCloseEvent event;
        QApplication::sendEvent(w.form(), &event);
        accepted = event.isAccepted();
    } else {
        accepted = w->close();
    }

    QCOMPARE(accepted, closes);
    QCOMPARE(w.boxes().seen.size(), boxes);
    if (boxes)
        QCOMPARE(w.boxes().seen.front().text, QStringLiteral("Do you want to exit?"));
    // The program ends only through CloseAndExit, and only after Yes.
    QCOMPARE(w.ended(), closes);
    // The hook counts the call instead of ending the process, so a second end for one request
    // would show here as 2.
    QCOMPARE(w.endCount(), closes ? 1 : 0);
    if (closes) {
        // Record set and connection are released by now, but the form object still exists because
        // `w` owns it, so its members can be read.
        QVERIFY(!w->mrst);
        QVERIFY(!w->mcon);
        QVERIFY(!w->isVisible());
        return;
    }
    QVERIFY(w->isVisible());
    QCOMPARE(w->Mode, mode);
    QVERIFY(w->mrst);
    // `typed` is filled in add and edit mode only; there the refused close must not cost the user
    // the entered texts.
    if (!typed.isEmpty())
        QCOMPARE(w.texts(), typed);
    QCOMPARE(harness::readFile(w.path()), harness::people(3));
}

void TstFailures::closeRequestWhileAQuestionIsOpenIsRefused()
{
    Window w(harness::people(3));
    w.click(Cmd::Next);
    QList<bool> nested;
    // Tries to close the window while the box is still waiting for its answer. Each refusal adds
    // one false to `nested`.
    w.boxes().onBox = [&](const tk::MsgBoxRequest &) { nested << w->close(); };
    w.boxes().answers = {tk::Answer::No, tk::Answer::No};
    w.click(Cmd::Delete); // the delete question
    w.click(Cmd::Exit);   // the exit question
    // One entry for the delete question and one for the exit question: both block a close request.
    QCOMPARE(nested, (QList<bool>{false, false}));
    QCOMPARE(w.boxes().seen.size(), 2); // no second exit question
    QVERIFY(!w.ended());
    QVERIFY(w->isVisible());
    QCOMPARE(harness::readFile(w.path()), harness::people(3));
}

// Supplies main() with an application object. The moc output is included below because a Q_OBJECT
// class defined in a .cpp file needs its generated code in the same unit.
QTEST_MAIN(TstFailures)
#include "tst_failures.moc"
