// Find mode with its result list, and sort mode, in the main window: the states of each step,
// the refusals, the literal containment match, the row contents and the bookmark rules.
#include "../ui_main/fixture.h"

#include "app/modMain.h"
#include "app/toolkit/msgbox.h"
#include "app/toolkit/program.h"
#include "ui/main/frm1.h"

#include <QCollator>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace {

using Row = fixture::Row;
// Stands for a column without a value, as distinct from an empty string. resultRows expects such a
// cell to read as empty text, and the e-mail search expects such rows not to match.
const std::nullopt_t Null = std::nullopt;

// The argument order is the column order the cases rely on: index 0 is the name, 1 the phone, 2
// the e-mail. The name is a plain QString because resultRows and inNameOrder dereference it
// without a check.
Row row(const QString &name, std::optional<QString> phone, std::optional<QString> email,
        std::optional<QString> address = Null, std::optional<QString> description = Null)
{
    return {name, phone, email, address, description};
}

// Keys 1..14 in this order. The pairs show that quotes and the store's wildcards are taken
// literally: O'Brien / Obrien, 50% / 500, a_b / axb, [x] / x.
std::vector<Row> persons()
{
    // A record's key is its index here plus one, and the expected key lists are written against
    // that. Inserting or moving a row shifts them, so append new rows and then adjust PersonCount
    // and the literal totals such as "3 : 14". The two Anna Berg rows supply equal names for the
    // sort cases.
    return {
        row(QStringLiteral("Mona Varnik"), QStringLiteral("555-0101"),
            QStringLiteral("mona@example.com"), QStringLiteral("Addr 1"), QStringLiteral("Owner")),
        row(QStringLiteral("Sean O'Brien"), QStringLiteral("555-0102"), Null,
            QStringLiteral("Dublin")),
        row(QStringLiteral("Bob Obrien"), QStringLiteral("555-0103"),
            QStringLiteral("bob@example.no")),
        row(QStringLiteral("Rate 50% Club"), Null, QStringLiteral("rate@example.com")),
        row(QStringLiteral("Rate 500 Club"), QStringLiteral("555-0105"), Null),
        row(QStringLiteral("a_b Studio"), QStringLiteral("555-0106"), Null),
        row(QStringLiteral("axb Studio"), QStringLiteral("555-0107"), Null),
        row(QStringLiteral("Box [x] Shop"), QStringLiteral("555-0108"), Null),
        row(QStringLiteral("Box x Shop"), QStringLiteral("555-0109"), Null),
        row(QStringLiteral("Star * Bar"), QStringLiteral("555-0110"), Null),
        row(QStringLiteral("Anna Berg"), QStringLiteral("555-0111"),
            QStringLiteral("anna1@example.com")),
        row(QStringLiteral("Anna Berg"), QStringLiteral("555-0112"),
            QStringLiteral("anna2@example.com")),
        row(QStringLiteral("\u00c9mile \u00d6lander"), QStringLiteral("555-0113"),
            QStringLiteral("emile@example.com")),
        row(QStringLiteral("Zed Ende"), Null, Null),
    };
}

// Must equal the size of persons(). It bounds walk() and doubles as the key of the last record.
constexpr int PersonCount = 14;

// Reads the keys of the result list from top to bottom. A row key without the expected prefix
// gives {-1}, which no expected list contains, so the comparison in the case fails.
QList<int> keysOf(const frm1 &f)
{
    QList<int> keys;
    for (int r = 0; r < f.lvwData->ItemCount(); ++r) {
        const QString key = f.lvwData->ItemKey(r);
        if (!key.startsWith(QLatin1String("KEY_")))
            return {-1};
        // Skips the four characters of the prefix: "KEY_12" gives 12.
        keys << key.mid(4).toInt();
    }
    return keys;
}

// Gives the position display as one string, such as "2 : 14", or "hidden". isHidden() asks for the
// frame's own state, so it does not depend on the window being on screen.
QString position(const frm1 &f)
{
    if (f.fraCurrentRecord->isHidden())
        return QStringLiteral("hidden");
    return f.lblAbsolutePosition->Caption() + QStringLiteral(" : ") + f.lblRecordCount->Caption();
}

// Returns 0 when the recordset stands before the first or after the last record, where there is no
// value to read. Real keys start at 1, so 0 cannot be mistaken for a record.
int currentKey(const frm1 &f)
{
    if (f.mrst->Bof() || f.mrst->Eof())
        return 0;
    return f.mrst->Value(QStringLiteral("TBL_PERSON_ID")).toInt();
}

// The action a refusal row performs. refusals() switches on it twice: once to act, once to check
// what that action must leave behind.
enum class Step { FindOnEmpty, SortOnEmpty, EmptyCriteria, NoMatch, NoSortField };

} // namespace

// Lets Step be stored as a test data column and fetched again. The macro has to stand outside any
// namespace, hence its place after the closing brace.
Q_DECLARE_METATYPE(Step)

class TstFindSort : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds these three slots by name: initTestCase runs once before the cases, init and
    // cleanup run around each case and around each data row of a case.
    void initTestCase();
    void init();
    void cleanup();

    // A slot ending in _data fills the table for the slot of the same name without the ending,
    // which then runs once per row.
    void refusals_data();
    void refusals();
    void enteringFindMode();
    void literalSearch_data();
    void literalSearch();
    void resultRows();
    void searchWithoutMatch();
    void pickRowThenStopFind();
    void stopFindWithoutPick();
    void stopFindAfterNoMatchAfterPick();
    void typingCoversTheList();
    void gotFocusSelectsTheText();
    void enterAppliesAndEscLeaves();
    void enterAfterRecordBoxHadFocus();
    void criterionWithQuotes();

    void enteringSortMode();
    void fullNameOrder();
    void fullNameThenDataEntry();
    void orderOutlivesSortMode();
    void sortChoiceKeptAcrossEntries();
    void enterAppliesAndEscLeavesSort();
    void positionFrameAfterLeavingSort();

private:
    // These helpers are not slots, so Qt Test does not run them as cases. Several drive toggle
    // buttons or need a certain mode, so the order in which a case calls them matters.
    std::unique_ptr<frm1> shown(const std::vector<Row> &rows);
    void enterFind(frm1 &f);
    void search(frm1 &f, const QString &label, const QString &text);
    void clickRow(frm1 &f, int row);
    QList<int> walk(frm1 &f);
    void applySort(frm1 &f, const QString &entry);

    // Holds the database files of the run; the directory is removed when the test object is
    // destroyed.
    QTemporaryDir m_dir;
    // Numbers the database files, so that each call of shown() gets a name of its own and no case
    // sees another's records.
    int m_files = 0;
    // Message boxes requested since init(). The hook appends to it; a case must remove the boxes
    // it expects, or cleanup() fails.
    QList<tk::MsgBoxRequest> m_boxes;
};

void TstFindSort::initTestCase()
{
    QVERIFY(m_dir.isValid());
    modMain::SetApplicationInfo();
    // Records the request and answers at once, so a case runs on without a user. A box with just
    // an OK button gets OK; any other button set gets No.
    tk::setMsgBoxHook([this](const tk::MsgBoxRequest &r) {
        m_boxes << r;
        return r.buttons == tk::Buttons::OK ? tk::Answer::OK : tk::Answer::No;
    });
    // QFAIL returns from the lambda, not from the running case; it marks the case as failed and
    // the case's code goes on.
    tk::setEndProgramHook([](int) { QFAIL("the program ended"); });
}

void TstFindSort::init()
{
    // Boxes left over by a failed case must not count against the next one.
    m_boxes.clear();
}

void TstFindSort::cleanup()
{
    // Boxes that a case expects are taken off the list there; any other is a failure.
    for (const auto &b : std::as_const(m_boxes))
        qWarning() << "unexpected box" << b.text;
    QVERIFY(m_boxes.isEmpty());
}

// Builds a new database from the rows and opens the form on it. The path is set before the form is
// constructed, and Load() runs before show(). The caller owns the form, which goes away at the end
// of the case.
std::unique_ptr<frm1> TstFindSort::shown(const std::vector<Row> &rows)
{
    const QString db =
        fixture::makeDatabase(m_dir.filePath(QStringLiteral("db%1.mdb").arg(++m_files)), rows);
    frm1::setDatabasePathForTesting(db);
    auto f = std::make_unique<frm1>();
    f->Load();
    f->show();
    // The focus checks need an active window, since QApplication::focusWidget() gives nothing
    // without one. This is a warning rather than a failure, so cases that don't look at the focus
    // can still pass.
    if (!QTest::qWaitForWindowActive(f.get()))
        qWarning("window not active");
    return f;
}

// cmd[8] is a toggle, so this must be called from browse mode; in find mode the same click would
// leave it. A failing QCOMPARE returns from this helper and not from the calling case.
void TstFindSort::enterFind(frm1 &f)
{
    f.cmd[8]->click();
    QCOMPARE(f.Mode, frm1::ModeFind);
}

// Needs find mode. It checks nothing itself, because a search may also end in a message box, which
// the caller then has to take off m_boxes.
void TstFindSort::search(frm1 &f, const QString &label, const QString &text)
{
    f.cboFind->SetText(label);
    f.txtFind->SetText(text);
    f.cmdFind->click();
}

void TstFindSort::clickRow(frm1 &f, int row)
{
    // Column 1 stands for the whole row. visualRect() gives viewport coordinates, so the click
    // must go to the viewport and not to the view itself.
    const QRect cell = f.lvwData->visualRect(f.lvwData->model()->index(row, 1));
    // An index outside the model has an invalid rectangle; stopping here avoids a click at a
    // meaningless point.
    QVERIFY(cell.isValid());
    QTest::mouseClick(f.lvwData->viewport(), Qt::LeftButton, {}, cell.center());
}

// The keys met by First, then Next until the last record.
QList<int> TstFindSort::walk(frm1 &f)
{
    QList<int> keys;
    f.cmd[0]->click();
    // On the last record Next leaves the key unchanged, and that repeat ends the walk: with 14
    // records, rounds 1 to 14 each add a key and round 15 breaks. The bound keeps a Next that
    // never settles from looping for ever. The last record reached stays current, so read any
    // position you need before calling this.
    for (int i = 0; i < PersonCount + 1; ++i) {
        const int key = currentKey(f);
        if (!keys.isEmpty() && keys.last() == key)
            break;
        keys << key;
        f.cmd[2]->click();
    }
    return keys;
}

// Needs sort mode, and the form stays in that mode afterwards. As with search(), the caller looks
// after any message box.
void TstFindSort::applySort(frm1 &f, const QString &entry)
{
    f.cboSort->SetText(entry);
    f.cmdSort->click();
}

// --- Refusals ---

void TstFindSort::refusals_data()
{
    // The streamed values of each row follow this column order, and QFETCH finds the columns by
    // these names.
    QTest::addColumn<bool>("emptyTable");
    QTest::addColumn<Step>("step");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("modeAfter");

    // With no records the toggle is refused and the mode stays browse. The later rows are refused
    // inside a mode, which then stays on.
    QTest::newRow("find toggle on an empty set")
        << true << Step::FindOnEmpty << QStringLiteral("There is no record to find!")
        << frm1::ModeBrowse;
    QTest::newRow("sort toggle on an empty set")
        << true << Step::SortOnEmpty << QStringLiteral("There is no record to sort!")
        << frm1::ModeBrowse;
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

void TstFindSort::refusals()
{
    QFETCH(bool, emptyTable);
    QFETCH(Step, step);
    QFETCH(QString, text);
    QFETCH(int, modeAfter);

    auto f = shown(emptyTable ? std::vector<Row>{} : persons());
    // Leaves the first record, so that a refusal which wrongly jumped back to the start would show
    // up as a changed key.
    if (!emptyTable)
        f->cmd[2]->click(); // record 2 current
    // On the empty table this is 0, since there is no current record.
    const int keyBefore = currentKey(*f);
    const QString shownBefore = f->txt[0]->Text();

    switch (step) {
    case Step::FindOnEmpty:
        f->cmd[8]->click();
        break;
    case Step::SortOnEmpty:
        f->cmd[9]->click();
        break;
    case Step::EmptyCriteria:
        enterFind(*f);
        // Takes the focus away from the find frame's input boxes. The later check that txtFind has
        // the focus then proves that the refusal put it there.
        f->cmdFind->setFocus();
        f->cmdFind->click();
        break;
    case Step::NoMatch:
        enterFind(*f);
        search(*f, QStringLiteral("Full Name"), QStringLiteral("no such name"));
        break;
    case Step::NoSortField:
        f->cmd[9]->click();
        // Entering sort mode puts the focus in cboSort, and click() does not move it. Without this
        // line the focus check below would pass even if the refusal did nothing.
        f->cmd[9]->setFocus();
        f->cmdSort->click();
        break;
    }

    // Exactly one box is expected, and taking it off the list keeps cleanup() from reporting it.
    QCOMPARE(m_boxes.size(), 1);
    const tk::MsgBoxRequest box = m_boxes.takeFirst();
    QCOMPARE(box.text, text);
    QCOMPARE(box.title, QStringLiteral("Note"));
    QCOMPARE(box.icon, tk::Icon::Critical);
    QCOMPARE(box.buttons, tk::Buttons::OK);
    QCOMPARE(f->Mode, modeAfter);
    QVERIFY(!f->lvwData->isEnabled());
    // A refused step leaves the window at its compact height. The cast gives both sides the same
    // type, which QCOMPARE needs.
    QCOMPARE(f->Height(), double(f->CompactHeight()));

    switch (step) {
    case Step::FindOnEmpty:
    case Step::SortOnEmpty:
        QCOMPARE(f->cmd[8]->Caption(), QStringLiteral("&Find"));
        QCOMPARE(f->cmd[9]->Caption(), QStringLiteral("S&ort"));
        QVERIFY(f->fraFind->isHidden());
        QVERIFY(f->fraSort->isHidden());
        // The buttons are as in browse mode: all but cmd[6] are enabled.
        for (int i = 0; i < 12; ++i)
            QCOMPARE(f->cmd[i]->isEnabled(), i != 6);
        break;
    case Step::EmptyCriteria:
        // A focus change may arrive a little later through the event loop, so the check is retried
        // instead of made once.
        QTRY_COMPARE(QApplication::focusWidget(), f->txtFind);
        // The refusal comes before the recordset is touched: no filter, no rows, and still the
        // same record on display.
        QCOMPARE(f->mrst->Filter(), QString());
        QCOMPARE(f->lvwData->ItemCount(), 0);
        QCOMPARE(currentKey(*f), keyBefore);
        QCOMPARE(f->txt[0]->Text(), shownBefore);
        break;
    case Step::NoMatch:
        // Unlike the other refusals, this one comes after the filter has been applied. The
        // filtered set is empty, so Bof and Eof are both true and the boxes have nothing to show.
        QVERIFY(f->mrst->Bof() && f->mrst->Eof());
        QVERIFY(!f->mrst->Filter().isEmpty());
        QCOMPARE(position(*f), QStringLiteral("hidden"));
        for (auto *t : f->txt)
            QCOMPARE(t->Text(), QString());
        // The whole text is selected, so the next key typed replaces the failed criterion.
        QCOMPARE(f->txtFind->SelStart(), 0);
        QCOMPARE(f->txtFind->SelLength(), int(f->txtFind->Text().size()));
        break;
    case Step::NoSortField:
        QTRY_COMPARE(QApplication::focusWidget(), f->cboSort);
        QCOMPARE(f->mrst->Sort(), QString());
        QCOMPARE(currentKey(*f), keyBefore);
        QCOMPARE(f->txt[0]->Text(), shownBefore);
        // The bookmark taken on entry still points at the current record, so leaving sort mode has
        // a record to go back to.
        QCOMPARE(f->SavedBookmark, f->mrst->Bookmark());
        break;
    }
}

// --- Find mode ---

void TstFindSort::enteringFindMode()
{
    auto f = shown(persons());
    // Starting from the last record, an entry that moved to the first one would be noticed.
    f->cmd[3]->click(); // the last record
    const store::RecordBookmark last = f->mrst->Bookmark();
    enterFind(*f);

    QCOMPARE(f->cboFind->Text(), QStringLiteral("Full Name"));
    QCOMPARE(f->txtFind->Text(), QString());
    QTRY_COMPARE(QApplication::focusWidget(), f->cboFind);
    // The toggle itself is the one enabled button of the row, so the way out of the mode is to
    // press it again.
    for (int i = 0; i < 12; ++i)
        QCOMPARE(f->cmd[i]->isEnabled(), i == 8);
    QCOMPARE(f->cmd[8]->Caption(), QStringLiteral("Stop Find"));
    QCOMPARE(f->cancelButton(), f->cmd[8]);
    QCOMPARE(f->defaultButton(), f->cmdFind);
    QVERIFY(!f->fraFind->isHidden());
    QCOMPARE(f->fraData->Caption(), QStringLiteral("Find Records..."));
    // Just entered: compact, list disabled, no filter, the entry record current.
    QCOMPARE(f->Height(), double(f->CompactHeight()));
    QVERIFY(!f->lvwData->isEnabled());
    QCOMPARE(f->mrst->Filter(), QString());
    QCOMPARE(f->SavedBookmark, last);
    // The key of the last record equals the number of records.
    QCOMPARE(currentKey(*f), PersonCount);

    // A second entry starts afresh: field and text are reset.
    f->cboFind->SetText(QStringLiteral("Phone"));
    f->txtFind->SetText(QStringLiteral("555"));
    f->cmd[8]->click();
    QCOMPARE(f->Mode, frm1::ModeBrowse);
    enterFind(*f);
    QCOMPARE(f->cboFind->Text(), QStringLiteral("Full Name"));
    QCOMPARE(f->txtFind->Text(), QString());
}

void TstFindSort::literalSearch_data()
{
    // No sort is in force in these rows, so the expected keys are in ascending order. Several
    // texts would find more records if the store read them as patterns.
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("keys");

    QTest::newRow("at the start") << "Full Name"
                                  << "Sean" << QList<int>{2};
    // Finds record 3 as well, because "Obrien" holds the same letters in lower case.
    QTest::newRow("in the middle") << "Full Name"
                                   << "Brie" << QList<int>{2, 3};
    QTest::newRow("at the end") << "Full Name"
                                << "Shop" << QList<int>{8, 9};
    QTest::newRow("whole value") << "Full Name"
                                 << "Zed Ende" << QList<int>{14};
    QTest::newRow("letter case ignored") << "Full Name"
                                         << "aNNa bERG" << QList<int>{11, 12};
    QTest::newRow("apostrophe") << "Full Name"
                                << "O'Brien" << QList<int>{2};
    QTest::newRow("apostrophe, other case") << "Full Name"
                                            << "o'BRIEN" << QList<int>{2};
    QTest::newRow("apostrophe alone") << "Full Name"
                                      << "'" << QList<int>{2};
    // Read as a wildcard, the percent sign would let "Rate 500 Club", key 5, match too.
    QTest::newRow("percent") << "Full Name"
                             << "50%" << QList<int>{4};
    // As a wildcard this would match every name.
    QTest::newRow("percent alone") << "Full Name"
                                   << "%" << QList<int>{4};
    // As a one-character wildcard the underscore would also find "axb Studio", key 7.
    QTest::newRow("underscore") << "Full Name"
                                << "a_b" << QList<int>{6};
    // As a character set this would mean any x, and would find keys 7, 8 and 9.
    QTest::newRow("brackets") << "Full Name"
                              << "[x]" << QList<int>{8};
    QTest::newRow("star") << "Full Name"
                          << "*" << QList<int>{10};
    QTest::newRow("spaces are text") << "Full Name"
                                     << " * " << QList<int>{10};
    // Letter case must also be ignored outside ASCII.
    QTest::newRow("accented, other case")
        << "Full Name" << QStringLiteral("\u00e9MILE \u00f6LANDER") << QList<int>{13};
    QTest::newRow("phone") << "Phone"
                           << "0111" << QList<int>{11};
    // Records 2, 5 to 10 and 14 have no e-mail and must stay out.
    QTest::newRow("e-mail, Null never matches") << "EMail"
                                                << "example" << QList<int>{1, 3, 4, 11, 12, 13};
    QTest::newRow("address") << "Address"
                             << "dub" << QList<int>{2};
    QTest::newRow("description") << "Description"
                                 << "own" << QList<int>{1};
    // Every name contains a space. If the text were trimmed first, it would be empty and the
    // search refused.
    QTest::newRow("one space: every name")
        << "Full Name"
        << " " << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
}

void TstFindSort::literalSearch()
{
    QFETCH(QString, label);
    QFETCH(QString, text);
    QFETCH(QList<int>, keys);

    auto f = shown(persons());
    enterFind(*f);
    search(*f, label, text);

    QCOMPARE(keysOf(*f), keys);
    // After a search with matches: expanded, list enabled and focused, filter in force, no
    // current record; the display shows the first match.
    QCOMPARE(f->Mode, frm1::ModeFind);
    QCOMPARE(f->Height(), double(f->ExpandedHeight()));
    QVERIFY(f->lvwData->isEnabled());
    QTRY_COMPARE(QApplication::focusWidget(), f->lvwData);
    // The count is that of the filtered set, not of the table.
    QCOMPARE(f->mrst->RecordCount(), int(keys.size()));
    // The display shows the first match although the recordset stands past the end. That is why
    // Stop Find without a pick goes back to the entry record, as stopFindWithoutPick checks.
    QVERIFY(f->mrst->Eof());
    QCOMPARE(position(*f), QStringLiteral("1 : %1").arg(keys.size()));
    QCOMPARE(f->txt[0]->Text(), f->lvwData->ItemText(0, 0));
}

void TstFindSort::resultRows()
{
    auto f = shown(persons());
    enterFind(*f);
    search(*f, QStringLiteral("Full Name"), QStringLiteral("r"));
    const QList<int> keys = keysOf(*f);
    // The letter r leaves out keys 6, 7, 8, 9 and 14, so a row number and its key drift apart.
    // Cells looked up by row instead of by key would then differ.
    QCOMPARE(keys, (QList<int>{1, 2, 3, 4, 5, 10, 11, 12, 13}));

    const std::vector<Row> all = persons();
    const auto *model = f->lvwData->model();
    QCOMPARE(model->columnCount(), 3);
    for (int r = 0; r < keys.size(); ++r) {
        // Key k is element k - 1 of persons(): key 10 in row 5 is compared with all[9].
        const Row &p = all[std::size_t(keys[r] - 1)];
        QCOMPARE(f->lvwData->ItemKey(r), QStringLiteral("KEY_%1").arg(keys[r]));
        for (int c = 0; c < 3; ++c) {
            const QModelIndex at = model->index(r, c);
            QCOMPARE(at.data(Qt::DisplayRole).toString(), p[c].value_or(QString()));
            // The name column has no tooltip; the other two show the name of the row's person.
            QCOMPARE(at.data(Qt::ToolTipRole).toString(), c == 0 ? QString() : *p[0]);
            QVERIFY(at.data(Qt::DecorationRole).isNull());
        }
    }
    // A Null phone and a Null e-mail are empty cells.
    QCOMPARE(f->lvwData->ItemText(keys.indexOf(4), 1), QString());
    // The rows are looked up by key: key 2 is in row 1 of this list, key 4 in row 3.
    QCOMPARE(f->lvwData->ItemText(keys.indexOf(2), 2), QString());

    // A click on a column header does not sort the rows.
    auto *header = f->lvwData->horizontalHeader();
    // Header clicks also go to the viewport. The point lies 10 pixels into the first section, at
    // half its height.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 10, header->height() / 2));
    QCOMPARE(keysOf(*f), keys);
}

void TstFindSort::searchWithoutMatch()
{
    auto f = shown(persons());
    f->cmd[2]->click();
    f->cmd[2]->click(); // record 3
    enterFind(*f);
    // A search with matches first, so that rows stay behind in the covered list.
    search(*f, QStringLiteral("Full Name"), QStringLiteral("Anna"));
    QCOMPARE(f->lvwData->ItemCount(), 2);
    search(*f, QStringLiteral("Full Name"), QStringLiteral("Obrien's"));
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes.takeFirst().text, QStringLiteral("There is no record with this criteria!"));
    QCOMPARE(f->Height(), double(f->CompactHeight()));
    QVERIFY(!f->lvwData->isEnabled());
    QCOMPARE(f->mrst->RecordCount(), 0);
    // The apostrophe is doubled inside the quoted literal, so "Obrien's" becomes Obrien''s between
    // the two percent signs.
    QCOMPARE(f->mrst->Filter(), QStringLiteral("TXT0 LIKE '%Obrien''s%'"));
    QCOMPARE(f->txtFind->SelText(), QStringLiteral("Obrien's"));
    QCOMPARE(position(*f), QStringLiteral("hidden"));
    QCOMPARE(f->txt[0]->Text(), QString());

    // Stop Find: no record is current, so the entry record comes back.
    f->cmd[8]->click();
    QCOMPARE(f->Mode, frm1::ModeBrowse);
    QCOMPARE(f->mrst->Filter(), QString());
    QCOMPARE(currentKey(*f), 3);
    QCOMPARE(f->txt[0]->Text(), QStringLiteral("Bob Obrien"));
    QCOMPARE(position(*f), QStringLiteral("3 : 14"));
}

void TstFindSort::pickRowThenStopFind()
{
    auto f = shown(persons());
    // The entry record differs from both matches, so the end of the case can tell a kept pick (12)
    // from a return to the entry (2).
    f->cmd[2]->click(); // record 2 current on entry
    enterFind(*f);
    search(*f, QStringLiteral("Full Name"), QStringLiteral("anna"));
    QCOMPARE(keysOf(*f), (QList<int>{11, 12}));
    QCOMPARE(f->txt[1]->Text(), QStringLiteral("555-0111")); // the first match

    clickRow(*f, 1);
    QCOMPARE(currentKey(*f), 12);
    QCOMPARE(f->txt[0]->Text(), QStringLiteral("Anna Berg"));
    QCOMPARE(f->txt[1]->Text(), QStringLiteral("555-0112"));
    QCOMPARE(f->txt[2]->Text(), QStringLiteral("anna2@example.com"));
    // Counted within the two matches; the same record reads "12 : 14" once the filter is gone.
    QCOMPARE(position(*f), QStringLiteral("2 : 2"));
    clickRow(*f, 0);
    QCOMPARE(currentKey(*f), 11);
    QCOMPARE(f->txt[1]->Text(), QStringLiteral("555-0111"));
    // The pick that counts is the last one, so record 12 must survive Stop Find even though 11 was
    // picked in between.
    clickRow(*f, 1);

    f->cmd[8]->click();
    QCOMPARE(f->Mode, frm1::ModeBrowse);
    QCOMPARE(f->cmd[8]->Caption(), QStringLiteral("&Find"));
    QTRY_COMPARE(QApplication::focusWidget(), f->cmd[8]);
    QCOMPARE(f->Height(), double(f->CompactHeight()));
    QVERIFY(!f->lvwData->isEnabled());
    QVERIFY(f->fraFind->isHidden());
    QCOMPARE(f->mrst->Filter(), QString());
    QCOMPARE(currentKey(*f), 12);
    QCOMPARE(f->txt[1]->Text(), QStringLiteral("555-0112"));
    QCOMPARE(position(*f), QStringLiteral("12 : 14"));
    f->cmd[2]->click(); // Next walks the whole set from there
    QCOMPARE(currentKey(*f), 13);
}

void TstFindSort::stopFindWithoutPick()
{
    auto f = shown(persons());
    f->cmd[3]->click();
    f->cmd[1]->click(); // record 13
    enterFind(*f);
    search(*f, QStringLiteral("Full Name"), QStringLiteral("Box"));
    // The display shows match 8, but nothing was picked, so the recordset has no current record
    // and Stop Find returns to 13.
    QCOMPARE(f->txt[0]->Text(), QStringLiteral("Box [x] Shop"));
    f->cmd[8]->click();
    QCOMPARE(currentKey(*f), 13);
    QCOMPARE(f->txt[0]->Text(), QStringLiteral("\u00c9mile \u00d6lander"));
    QCOMPARE(position(*f), QStringLiteral("13 : 14"));
}

void TstFindSort::stopFindAfterNoMatchAfterPick()
{
    // A pick, then a search without match: no record is current any more, so the record of
    // the entry comes back, not the one picked earlier.
    auto f = shown(persons());
    enterFind(*f);
    search(*f, QStringLiteral("Phone"), QStringLiteral("555-010"));
    // Key 4 is missing because its phone is Null. Row 3 therefore holds key 5.
    QCOMPARE(keysOf(*f), (QList<int>{1, 2, 3, 5, 6, 7, 8, 9}));
    clickRow(*f, 3);
    QCOMPARE(currentKey(*f), 5);
    search(*f, QStringLiteral("Phone"), QStringLiteral("999"));
    QCOMPARE(m_boxes.size(), 1);
    m_boxes.clear();
    f->cmd[8]->click();
    // The form was never moved before find mode, so the entry record is the first.
    QCOMPARE(currentKey(*f), 1);
}

void TstFindSort::typingCoversTheList()
{
    auto f = shown(persons());
    enterFind(*f);
    search(*f, QStringLiteral("Full Name"), QStringLiteral("Rate"));
    clickRow(*f, 1);
    QCOMPARE(currentKey(*f), 5);
    const QString criterion = f->mrst->Filter();

    // Gaining the focus selects the whole text, so the key typed next replaces "Rate" instead of
    // being added to it.
    f->txtFind->setFocus();
    QTest::keyClick(f->txtFind, Qt::Key_X);
    QCOMPARE(f->txtFind->Text(), QStringLiteral("x")); // the selected text was replaced
    QCOMPARE(f->Height(), double(f->CompactHeight()));
    QVERIFY(!f->lvwData->isEnabled());
    // Rows, filter, current record and display stay.
    QCOMPARE(keysOf(*f), (QList<int>{4, 5}));
    QCOMPARE(f->mrst->Filter(), criterion);
    QCOMPARE(currentKey(*f), 5);
    QCOMPARE(f->txt[0]->Text(), QStringLiteral("Rate 500 Club"));

    // Typing at the compact height changes nothing.
    QTest::keyClick(f->txtFind, Qt::Key_Y);
    QCOMPARE(f->Height(), double(f->CompactHeight()));
    QCOMPARE(keysOf(*f), (QList<int>{4, 5}));
}

void TstFindSort::gotFocusSelectsTheText()
{
    auto f = shown(persons());
    enterFind(*f);
    f->txtFind->SetText(QStringLiteral("Obrien"));
    // Puts the caret in the middle, so that a full selection afterwards can only come from the
    // focus change.
    f->txtFind->SetSelStart(2);
    // The focus has to be elsewhere first, or setting it on txtFind would be no change and raise
    // no event.
    f->cboFind->setFocus();
    QTRY_VERIFY(f->cboFind->hasFocus());
    f->txtFind->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(f->txtFind->hasFocus());
    QCOMPARE(f->txtFind->SelStart(), 0);
    // The length of "Obrien".
    QCOMPARE(f->txtFind->SelLength(), 6);
}

void TstFindSort::enterAppliesAndEscLeaves()
{
    auto f = shown(persons());
    f->cmd[2]->click(); // record 2
    enterFind(*f);
    f->txtFind->setFocus();
    QTRY_VERIFY(f->txtFind->hasFocus());
    QTest::keyClicks(f->txtFind, QStringLiteral("star"));
    // Return reaches cmdFind, the default button of find mode, without a click.
    QTest::keyClick(f->txtFind, Qt::Key_Return);
    QCOMPARE(keysOf(*f), QList<int>{10});
    QTRY_COMPARE(QApplication::focusWidget(), f->lvwData);

    // Escape acts as Stop Find from inside the list too. No row was picked, so record 2 comes
    // back.
    QTest::keyClick(f->lvwData, Qt::Key_Escape);
    QCOMPARE(f->Mode, frm1::ModeBrowse);
    QCOMPARE(currentKey(*f), 2);
    QCOMPARE(f->Height(), double(f->CompactHeight()));
}

void TstFindSort::enterAfterRecordBoxHadFocus()
{
    auto f = shown(persons());
    enterFind(*f);
    f->txt[1]->widget()->setFocus(Qt::MouseFocusReason); // a locked single-line box
    QTRY_VERIFY(f->txt[1]->widget()->hasFocus());
    // Find mode had made cmdFind the default button; focus in this box replaces it with cmd[6],
    // and going back to txtFind does not restore it.
    QCOMPARE(f->defaultButton(), f->cmd[6]);

    f->txtFind->setFocus();
    QTRY_VERIFY(f->txtFind->hasFocus());
    QTest::keyClicks(f->txtFind, QStringLiteral("Anna"));
    QTest::keyClick(f->txtFind, Qt::Key_Return);
    QCOMPARE(f->lvwData->ItemCount(), 0); // the default is the disabled Save: nothing
    QCOMPARE(f->mrst->Filter(), QString());
    QCOMPARE(f->Height(), double(f->CompactHeight()));

    f->cmdFind->click(); // a click still searches
    QCOMPARE(keysOf(*f), (QList<int>{11, 12}));
}

void TstFindSort::criterionWithQuotes()
{
    auto f = shown(persons());
    enterFind(*f);
    search(*f, QStringLiteral("Full Name"), QStringLiteral("'O'Brien' OR TXT1 LIKE '%"));
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes.takeFirst().text, QStringLiteral("There is no record with this criteria!"));
    // Each of the four typed quotes is doubled, so the whole text stays one literal to be searched
    // for in TXT0, and its OR does not become a second condition. The typed percent sign is passed
    // on unchanged, next to the one that closes the pattern.
    QCOMPARE(f->mrst->Filter(), QStringLiteral("TXT0 LIKE '%''O''Brien'' OR TXT1 LIKE ''%%'"));
}

// --- Sort mode ---

void TstFindSort::enteringSortMode()
{
    auto f = shown(persons());
    f->cmd[2]->click();
    const store::RecordBookmark second = f->mrst->Bookmark();
    f->cmd[9]->click();
    QCOMPARE(f->Mode, frm1::ModeSort);
    QCOMPARE(f->SavedBookmark, second);
    // Empty on the first entry; sortChoiceKeptAcrossEntries covers the later ones, which keep the
    // last choice.
    QCOMPARE(f->cboSort->Text(), QString());
    QTRY_COMPARE(QApplication::focusWidget(), f->cboSort);
    // As in find mode, the toggle is the one button left enabled.
    for (int i = 0; i < 12; ++i)
        QCOMPARE(f->cmd[i]->isEnabled(), i == 9);
    QCOMPARE(f->cmd[9]->Caption(), QStringLiteral("Stop Sort"));
    QCOMPARE(f->cancelButton(), f->cmd[9]);
    QCOMPARE(f->defaultButton(), f->cmdSort);
    QVERIFY(!f->fraSort->isHidden());
    QCOMPARE(f->fraData->Caption(), QStringLiteral("Sort Records..."));

    // Enter with nothing chosen: the refusal, and the focus back in the drop-down.
    QTest::keyClick(f->cboSort, Qt::Key_Return);
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes.takeFirst().text, QStringLiteral("You did not specify field name to sort!"));
    QTRY_COMPARE(QApplication::focusWidget(), f->cboSort);
    QCOMPARE(f->Mode, frm1::ModeSort);
}

namespace {
// The names of `keys`, checked to be in ascending order as QCollator sees it, ignoring case,
// equal names in order of entry.
bool inNameOrder(const QList<int> &keys)
{
    // As elsewhere, key k is element k - 1, with the name at index 0.
    const std::vector<Row> all = persons();
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Compares neighbours, so a list with fewer than two keys passes; callers check the length as
    // well.
    for (int i = 1; i < keys.size(); ++i) {
        const QString &a = *all[std::size_t(keys[i - 1] - 1)][0];
        const QString &b = *all[std::size_t(keys[i] - 1)][0];
        const int c = collator.compare(a, b);
        // For equal names the lower key must come first: 11 then 12, both Anna Berg, passes, while
        // 12 then 11 fails.
        if (c > 0 || (c == 0 && keys[i - 1] > keys[i])) {
            qWarning() << "out of order:" << a << b;
            return false;
        }
    }
    return true;
}
} // namespace

void TstFindSort::fullNameOrder()
{
    auto f = shown(persons());
    for (int i = 0; i < 4; ++i)
        f->cmd[2]->click(); // record 5 "Rate 500 Club"
    f->cmd[9]->click();
    applySort(*f, QStringLiteral("Full Name"));
    // The entry "Full Name" stands for the column TXT0.
    QCOMPARE(f->mrst->Sort(), QStringLiteral("TXT0"));
    QCOMPARE(f->Mode, frm1::ModeSort);
    // Sorting moves the records around the current one, which stays current.
    QCOMPARE(currentKey(*f), 5);
    QCOMPARE(f->txt[0]->Text(), QStringLiteral("Rate 500 Club"));
    QVERIFY(m_boxes.isEmpty());

    // The navigation buttons are disabled in sort mode, so the mode has to be left before walk()
    // can use them.
    f->cmd[9]->click();
    // Read before walk() moves the record. The label is read directly because the frame is hidden
    // just after sort mode, where position() would give just "hidden".
    const int place = f->lblAbsolutePosition->Caption().toInt();
    const QList<int> order = walk(*f);
    QCOMPARE(order.size(), PersonCount);
    QVERIFY(inNameOrder(order));
    // indexOf() counts from 0, the label from 1.
    QCOMPARE(order.indexOf(5) + 1, place);
    QVERIFY(order.indexOf(11) < order.indexOf(12));
    f->cmd[3]->click();
    QCOMPARE(currentKey(*f), order.last());
}

void TstFindSort::fullNameThenDataEntry()
{
    auto f = shown(persons());
    f->cmd[3]->click();
    f->cmd[1]->click();
    f->cmd[1]->click(); // record 12
    f->cmd[9]->click();
    f->cmd[0]->click(); // disabled in sort mode: nothing happens
    applySort(*f, QStringLiteral("Full Name"));
    QCOMPARE(currentKey(*f), 12);
    applySort(*f, QStringLiteral("Data Entry"));
    // "Data Entry" clears the sort, which brings back the order of the keys; so record 12 is at
    // place 12 again.
    QCOMPARE(f->mrst->Sort(), QString());
    QCOMPARE(currentKey(*f), 12);
    QCOMPARE(position(*f), QStringLiteral("12 : 14"));
    f->cmd[9]->click();
    QCOMPARE(walk(*f), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
}

void TstFindSort::orderOutlivesSortMode()
{
    auto f = shown(persons());
    f->cmd[9]->click();
    applySort(*f, QStringLiteral("Full Name"));
    f->cmd[9]->click();
    QCOMPARE(f->Mode, frm1::ModeBrowse);
    QCOMPARE(f->mrst->Sort(), QStringLiteral("TXT0"));

    // The result list comes in name order, and leaving find mode keeps that order.
    enterFind(*f);
    // A space is in every name, so this lists all 14 records in the sorted order and gives a
    // reference for the checks below.
    search(*f, QStringLiteral("Full Name"), QStringLiteral(" "));
    const QList<int> rows = keysOf(*f);
    QCOMPARE(rows.size(), PersonCount);
    QVERIFY(inNameOrder(rows));
    QCOMPARE(f->txt[0]->Text(), f->lvwData->ItemText(0, 0));
    search(*f, QStringLiteral("EMail"), QStringLiteral("example"));
    QVERIFY(inNameOrder(keysOf(*f)));
    QCOMPARE(keysOf(*f).size(), 6);
    // The pick is known by its place in the list; its key depends on the collation and is read
    // rather than written down.
    clickRow(*f, 2);
    const int picked = currentKey(*f);
    f->cmd[8]->click();
    QCOMPARE(currentKey(*f), picked);
    // Without the filter the place counts within the whole sorted set, so it comes from rows and
    // not from the six matches.
    QCOMPARE(position(*f), QStringLiteral("%1 : 14").arg(rows.indexOf(picked) + 1));
    QCOMPARE(walk(*f), rows);
}

void TstFindSort::sortChoiceKeptAcrossEntries()
{
    auto f = shown(persons());
    f->cmd[9]->click();
    applySort(*f, QStringLiteral("Full Name"));
    f->cmd[9]->click();
    f->cmd[3]->click();
    const int last = currentKey(*f);
    f->cmd[0]->click(); // the first record in name order
    const int first = currentKey(*f);
    // Three clicks enter, leave and enter again, so the case ends up in sort mode with the
    // drop-down untouched.
    f->cmd[9]->click();
    f->cmd[9]->click();
    f->cmd[9]->click();
    QCOMPARE(f->cboSort->Text(), QStringLiteral("Full Name"));
    f->cmdSort->click(); // the same choice again, no new pick
    QVERIFY(m_boxes.isEmpty());
    QCOMPARE(currentKey(*f), first);
    QCOMPARE(position(*f), QStringLiteral("1 : 14"));
    // Makes sure that Last and First really led to different records; otherwise the checks on
    // first would prove little.
    QVERIFY(last != first);
}

void TstFindSort::enterAppliesAndEscLeavesSort()
{
    auto f = shown(persons());
    f->cmd[2]->click();
    f->cmd[9]->click();
    QTRY_COMPARE(QApplication::focusWidget(), f->cboSort);
    f->cboSort->SetText(QStringLiteral("Full Name"));
    QTest::keyClick(f->cboSort, Qt::Key_Return);
    QCOMPARE(f->mrst->Sort(), QStringLiteral("TXT0"));
    QCOMPARE(currentKey(*f), 2);
    // Applying a sort does not leave the mode; that takes Escape or another press of cmd[9].
    QCOMPARE(f->Mode, frm1::ModeSort);
    QTRY_COMPARE(QApplication::focusWidget(), f->cboSort); // the focus stays
    QTest::keyClick(f->cboSort, Qt::Key_Escape);
    QCOMPARE(f->Mode, frm1::ModeBrowse);
    QCOMPARE(f->cmd[9]->Caption(), QStringLiteral("S&ort"));
    QTRY_COMPARE(QApplication::focusWidget(), f->cmd[9]);
    // Escape ends the mode but does not undo the sort.
    QCOMPARE(f->mrst->Sort(), QStringLiteral("TXT0"));
    QCOMPARE(currentKey(*f), 2);
}

void TstFindSort::positionFrameAfterLeavingSort()
{
    auto f = shown(persons());
    f->cmd[2]->click();
    f->cmd[9]->click();
    applySort(*f, QStringLiteral("Full Name"));
    QVERIFY(!f->fraCurrentRecord->isHidden());
    f->cmd[9]->click();
    // Leaving sort mode hides the frame while the record stays on display; the next move brings
    // the frame back.
    QCOMPARE(position(*f), QStringLiteral("hidden"));
    QCOMPARE(f->txt[0]->Text(), QStringLiteral("Sean O'Brien"));
    f->cmd[2]->click();
    QVERIFY(!f->fraCurrentRecord->isHidden());
}

// Supplies main() with a QApplication and runs the slots. The moc output is included after it
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TstFindSort)
#include "tst_find_sort.moc"
