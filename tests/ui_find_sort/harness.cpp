/*
 * Supplies the person table, the readers and the simulated input for the find and sort tests. The
 * free functions turn what the window shows into plain values, keys and short texts, that a test
 * can compare with positions in the table. start() must run before a window is used, because it
 * installs the hooks that answer message boxes and report a program end. Boxes gather in m_boxes
 * until clearBoxes() or the test removes them, and checkNoBoxes() fails on what is left.
 */
#include "harness.h"

#include "app/modMain.h"
#include "app/toolkit/program.h"
#include "common/vocabulary.h"

#include <QCollator>
#include <QLocale>
#include <QTest>

#include <optional>

namespace Cmd = vocab::Cmd;

namespace findsort {

namespace {
const std::nullopt_t Null = std::nullopt;

Row row(const QString &name, std::optional<QString> phone, std::optional<QString> email,
        std::optional<QString> address = Null, std::optional<QString> description = Null)
{
    // Text order is the column order used by text(n): 0 is the name, 1 the phone, 2 the e-mail.
    return Row::fromTexts(0, {name, phone, email, address, description});
}

} // namespace

// Keys 1..14 in this order. The pairs show that quotes and the store's wildcards are taken
// literally: O'Brien / Obrien, 50% / 500, a_b / axb, [x] / x.
std::vector<Row> persons()
{
    // The tests' expected key lists depend on this order, so inserting a row shifts every later
    // key. The two Anna Bergs differ only in phone and e-mail and give a tie between names.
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

QList<int> keysOf(const frm1 &f)
{
    QList<int> keys;
    for (int r = 0; r < f.lvwData->ItemCount(); ++r) {
        const QString key = f.lvwData->ItemKey(r);
        // {-1} can't equal an expected list, since keys start at 1. "KEY_12" gives 12.
        if (!key.startsWith(QLatin1String("KEY_")))
            return {-1};
        keys << key.mid(4).toInt();
    }
    return keys;
}

QString position(const frm1 &f)
{
    if (f.fraCurrentRecord->isHidden())
        return QStringLiteral("hidden");
    return f.lblAbsolutePosition->Caption() + QStringLiteral(" : ") + f.lblRecordCount->Caption();
}

int currentKey(const frm1 &f)
{
    // 0 is free as a marker because the first person has key 1.
    if (f.mrst->Bof() || f.mrst->Eof())
        return 0;
    return f.mrst->Value(QStringLiteral("TBL_PERSON_ID")).toInt();
}

bool inNameOrder(const QList<int> &keys)
{
    // Key k is looked up at index k - 1 with no range check, so lists of two or more keys must
    // hold only 1..14.
    const std::vector<Row> all = persons();
    // The C locale sorts by the root collation, which for these names is that of English
    // (QCollator itself has none there).
    const QLocale system = QLocale::system();
    QCollator collator(system.language() == QLocale::C
                           ? QLocale(QLocale::English, QLocale::UnitedStates)
                           : system);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    for (int i = 1; i < keys.size(); ++i) {
        const QString a = *all[std::size_t(keys[i - 1] - 1)].text(0);
        const QString b = *all[std::size_t(keys[i] - 1)].text(0);
        const int c = collator.compare(a, b);
        // Equal names need rising keys: 11, 12 passes for the two Anna Bergs, 12, 11 fails.
        if (c > 0 || (c == 0 && keys[i - 1] > keys[i])) {
            qWarning() << "out of order:" << a << b;
            return false;
        }
    }
    return true;
}

void Harness::start()
{
    QVERIFY(m_windows.isValid());
    modMain::SetApplicationInfo();
    // Answering at once keeps a modal box from blocking the test. A box with only an OK button
    // gets OK, all others No.
    tk::setMsgBoxHook([this](const tk::MsgBoxRequest &r) {
        m_boxes << r;
        return r.buttons == tk::Buttons::OK ? tk::Answer::OK : tk::Answer::No;
    });
    tk::setEndProgramHook([](int) { QFAIL("the program ended"); });
}

void Harness::clearBoxes()
{
    m_boxes.clear();
}

void Harness::checkNoBoxes()
{
    // The texts are logged first because QVERIFY reports only its expression.
    for (const auto &b : std::as_const(m_boxes))
        qWarning() << "unexpected box" << b.text;
    QVERIFY(m_boxes.isEmpty());
}

void Harness::enterFind(frm1 &f)
{
    f.cmd[Cmd::Find]->click();
    QCOMPARE(f.Mode, frm1::ModeFind);
}

void Harness::search(frm1 &f, const QString &label, const QString &text)
{
    f.cboFind->SetText(label);
    f.txtFind->SetText(text);
    f.cmdFind->click();
}

void Harness::clickRow(frm1 &f, int row)
{
    // visualRect() is in viewport coordinates, so the click goes to the viewport. A row out of
    // range gives an invalid rectangle.
    const QRect cell = f.lvwData->visualRect(f.lvwData->model()->index(row, 1));
    QVERIFY(cell.isValid());
    QTest::mouseClick(f.lvwData->viewport(), Qt::LeftButton, {}, cell.center());
}

// The keys met by First, then Next until the last record.
QList<int> Harness::walk(frm1 &f)
{
    QList<int> keys;
    f.cmd[Cmd::First]->click();
    // Fourteen records need fifteen rounds, the last one seeing the same key again. If Next never
    // stops, the list ends at fifteen keys and fails the comparison.
    for (int i = 0; i < PersonCount + 1; ++i) {
        const int key = currentKey(f);
        if (!keys.isEmpty() && keys.last() == key)
            break;
        keys << key;
        f.cmd[Cmd::Next]->click();
    }
    return keys;
}

void Harness::applySort(frm1 &f, const QString &entry)
{
    f.cboSort->SetText(entry);
    f.cmdSort->click();
}

} // namespace findsort
