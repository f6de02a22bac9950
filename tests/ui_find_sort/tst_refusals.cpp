// The refusals of find and sort: their texts and boxes, and that each changes nothing.
#include "harness.h"

#include "common/vocabulary.h"

#include <QTest>

using namespace findsort;
namespace Cmd = vocab::Cmd;

namespace {
// Each value is one way to provoke a refusal. refusals() switches on it twice: first to perform
// the clicks, then to check what that refusal left in place.
enum class Step { FindOnEmpty, SortOnEmpty, EmptyCriteria, NoMatch, NoSortField };
} // namespace

// Lets a Step travel in a QVariant, which addColumn<Step>() and QFETCH rely on. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(Step)

class TstRefusals : public QObject, protected Harness {
    Q_OBJECT
private slots:
    void initTestCase() { start(); }
    void init() { clearBoxes(); }
    void cleanup() { checkNoBoxes(); }

    void refusals_data();
    void refusals();
};

void TstRefusals::refusals_data()
{
    QTest::addColumn<bool>("emptyTable");
    QTest::addColumn<Step>("step");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("modeAfter");

    QTest::newRow("find toggle on an empty set")
        << true << Step::FindOnEmpty << QStringLiteral("There is no record to find!")
        << frm1::ModeBrowse;
    QTest::newRow("sort toggle on an empty set")
        << true << Step::SortOnEmpty << QStringLiteral("There is no record to sort!")
        << frm1::ModeBrowse;
    // From here on the table has records, so the mode is entered first and the refusal comes
    // inside it: modeAfter is that mode, not ModeBrowse.
    QTest::newRow("search without a text")
        << false << Step::EmptyCriteria << QStringLiteral("You did not specify criteria!")
        << frm1::ModeFind;
    QTest::newRow("search without a match")
        << false << Step::NoMatch << QStringLiteral("There is no record with this criteria!")
        << frm1::ModeFind;
    QTest::newRow("sort without a field")
        << false << Step::NoSortField << QStringLiteral("You did not specify field name to sort!")
        << frm1::ModeSort;
}

void TstRefusals::refusals()
{
    QFETCH(bool, emptyTable);
    QFETCH(Step, step);
    QFETCH(QString, text);
    QFETCH(int, modeAfter);

    auto f = shown(emptyTable ? std::vector<Row>{} : persons());
    // Moving off the first record makes a jump back to it visible in the key and text comparisons
    // below.
    if (!emptyTable)
        f->cmd[Cmd::Next]->click(); // record 2 current
    const int keyBefore = currentKey(*f);
    const QString shownBefore = f->txt[0]->Text();

    switch (step) {
    case Step::FindOnEmpty:
        f->cmd[Cmd::Find]->click();
        break;
    case Step::SortOnEmpty:
        f->cmd[Cmd::Sort]->click();
        break;
    case Step::EmptyCriteria:
        enterFind(*f);
        // The focus is put on the button first, so finding it in txtFind later shows that the
        // refusal moved it there.
        f->cmdFind->setFocus();
        f->cmdFind->click();
        break;
    case Step::NoMatch:
        enterFind(*f);
        search(*f, QStringLiteral("Full Name"), QStringLiteral("no such name"));
        break;
    case Step::NoSortField:
        f->cmd[Cmd::Sort]->click();
        // Entering sort mode focuses cboSort by itself; without this line the later focus check
        // would prove nothing.
        f->cmd[Cmd::Sort]->setFocus();
        f->cmdSort->click();
        break;
    }

    // A failed QCOMPARE returns from the function, so takeFirst() is never reached with an empty
    // list. Taking the box out also leaves m_boxes empty for cleanup().
    QCOMPARE(m_boxes.size(), 1);
    const tk::MsgBoxRequest box = m_boxes.takeFirst();
    QCOMPARE(box.text, text);
    QCOMPARE(box.title, QStringLiteral("Note"));
    QCOMPARE(box.icon, tk::Icon::Critical);
    QCOMPARE(box.buttons, tk::Buttons::OK);
    QCOMPARE(f->Mode, modeAfter);
    QVERIFY(!f->lvwData->isEnabled());
    QCOMPARE(f->Height(), double(f->CompactHeight()));

    switch (step) {
    case Step::FindOnEmpty:
    case Step::SortOnEmpty:
        QCOMPARE(f->cmd[Cmd::Find]->Caption(), QStringLiteral("&Find"));
        QCOMPARE(f->cmd[Cmd::Sort]->Caption(), QStringLiteral("S&ort"));
        QVERIFY(f->fraFind->isHidden());
        QVERIFY(f->fraSort->isHidden());
        for (int i = 0; i < Cmd::Count; ++i)
            QCOMPARE(f->cmd[i]->isEnabled(), i != Cmd::Save);
        break;
    case Step::EmptyCriteria:
        QTRY_COMPARE(QApplication::focusWidget(), f->txtFind);
        QCOMPARE(f->mrst->Filter(), QString());
        QCOMPARE(f->lvwData->ItemCount(), 0);
        QCOMPARE(currentKey(*f), keyBefore);
        QCOMPARE(f->txt[0]->Text(), shownBefore);
        break;
    case Step::NoMatch:
        // This refusal comes after the filter was applied: Bof and Eof together mean an empty
        // record set, and the filter stays. That is why keyBefore and shownBefore are not compared
        // here.
        QVERIFY(f->mrst->Bof() && f->mrst->Eof());
        QVERIFY(!f->mrst->Filter().isEmpty());
        QCOMPARE(position(*f), QStringLiteral("hidden"));
        for (auto *t : f->txt)
            QCOMPARE(t->Text(), QString());
        QCOMPARE(f->txtFind->SelStart(), 0);
        QCOMPARE(f->txtFind->SelLength(), int(f->txtFind->Text().size()));
        break;
    case Step::NoSortField:
        QTRY_COMPARE(QApplication::focusWidget(), f->cboSort);
        QCOMPARE(f->mrst->Sort(), QString());
        QCOMPARE(currentKey(*f), keyBefore);
        QCOMPARE(f->txt[0]->Text(), shownBefore);
        // The bookmark saved on entering sort mode still points at the current record.
        QCOMPARE(f->SavedBookmark, f->mrst->Bookmark());
        break;
    }
}

QTEST_MAIN(TstRefusals)
#include "tst_refusals.moc"
