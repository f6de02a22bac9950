// The record set over generated sample persons (many non-ASCII names, Null fields, multi-line
// addresses) agrees with plain Qt: Filter with QString::toCaseFolded().contains(), Sort with
// a stable sort by QCollator, also after edits.

#include "fixture.h"

#include "sample/sample.h"
#include "store/schema.h"

#include <QCollator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <numeric>

using namespace storefixture;
using Keys = std::vector<int>;

// The tests share one file, built once by initTestCase, so a test that writes has to work on its
// own copy. Expected results come from m_text and plain Qt calls, not from the record set being
// tested.
class TstSample : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void filterAgreesWithQt();
    void sortAgreesWithQt();
    void filterAfterEditsAgreesWithQt();

private:
    Keys expectedFilter(int column, const QString &text) const;
    QTemporaryDir m_dir;
    QString m_path;
    // Element i of each vector belongs to key i + 1, and nullopt stands for Null. Appending or
    // removing elements in the middle would shift the keys of those behind it.
    std::vector<std::optional<QString>> m_text[vocab::TextColumnCount]; // by key - 1
};

void TstSample::initTestCase()
{
    m_path = m_dir.filePath(QStringLiteral("sample.mdb"));
    makeBook(m_path, {});
    // The book starts empty, so the appended persons are expected to take keys 1 to 3000, the
    // numbering that m_text relies on.
    sample::append(testbook::openFile(m_path, SQLITE_OPEN_READWRITE).get(), 3000);
    for (std::uint64_t i = 0; i < 3000; ++i) {
        const sample::Person p = sample::person(i);
        for (int c = 0; c < vocab::TextColumnCount; ++c)
            m_text[c].push_back(p.txt[c] ? std::optional<QString>(QString::fromStdString(*p.txt[c]))
                                         : std::nullopt);
    }
}

// Returns the matching keys in ascending order, which is also the order expected from a record set
// without a sort. A Null cell does not match any needle.
Keys TstSample::expectedFilter(int column, const QString &text) const
{
    Keys keys;
    const QString folded = text.toCaseFolded();
    for (std::size_t i = 0; i < m_text[column].size(); ++i)
        if (m_text[column][i] && m_text[column][i]->toCaseFolded().contains(folded))
            keys.push_back(int(i + 1));
    return keys;
}

void TstSample::filterAgreesWithQt()
{
    Book book(m_path);
    const QStringList needles = {
        QStringLiteral("an"),       QStringLiteral("Ä"),   QStringLiteral("o'"),
        QStringLiteral("É"),        QStringLiteral("ß"),   QStringLiteral("ЕВ"),
        QStringLiteral("li"),       QStringLiteral("555"), QStringLiteral("\n"),
        QStringLiteral("@EXAMPLE"), QStringLiteral("ø"),   QStringLiteral("Ł"),
        QStringLiteral("st"),       QStringLiteral("zzq")};
    int matched = 0;
    for (int c = 0; c < vocab::TextColumnCount; ++c) {
        for (const QString &needle : needles) {
            // Inside the quoted LIKE pattern a single quote has to be doubled, so o' is sent as
            // '%o''%'. The expected side searches with the needle as it stands.
            QString quoted = needle;
            quoted.replace(QStringLiteral("'"), QStringLiteral("''"));
            book.rs.SetFilter(vocab::textColumnName(c) + QStringLiteral(" LIKE '%") + quoted +
                              QStringLiteral("%'"));
            const Keys expected = expectedFilter(c, needle);
            // Two empty lists also compare equal, so the total is kept to show that the
            // comparisons were not all between empty results.
            matched += int(expected.size());
            QVERIFY2(visibleKeys(book.rs) == expected,
                     qPrintable(QStringLiteral("TXT%1 / %2").arg(c).arg(needle)));
        }
    }
    QVERIFY(matched > 1000); // the needles do find things
}

void TstSample::sortAgreesWithQt()
{
    Book book(m_path);
    book.rs.SetSort(QStringLiteral("TXT0"));
    QCollator collator(QLocale::system());
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    Keys expected(m_text[0].size());
    std::iota(expected.begin(), expected.end(), 1);
    // A Null name is compared as an empty text.
    const auto name = [&](int key) { return m_text[0][std::size_t(key - 1)].value_or(QString()); };
    // The keys start in ascending order and the sort is stable, so records with equal names must
    // come out in key order.
    std::stable_sort(expected.begin(), expected.end(),
                     [&](int a, int b) { return collator.compare(name(a), name(b)) < 0; });
    QCOMPARE(visibleKeys(book.rs), expected);
}

void TstSample::filterAfterEditsAgreesWithQt()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("copy.mdb"));
    QVERIFY(QFile::copy(m_path, path));
    auto text = m_text[0];
    Book book(path);
    auto &rs = book.rs;
    // Without this first filter the folded texts could be built after the edits, and the test
    // would not notice an edit that failed to update them.
    rs.SetFilter(QStringLiteral("TXT0 LIKE '%a%'")); // the folded copy exists from here on
    rs.ClearFilter();
    // Change every 7th name, delete every 11th record, add a few.
    for (int key = 1; key <= 3000; ++key) {
        // Passes over keys divisible by neither number. Of the rest, 11 is deleted, 7 gets a new
        // text and 14, being even, becomes Null; 77 is divisible by both and is deleted, as that
        // test comes first.
        if (key % 7 && key % 11)
            continue;
        rs.Find(QStringLiteral("TBL_PERSON_ID = %1").arg(key));
        if (key % 11 == 0) {
            rs.Delete();
            // The element is emptied, not erased, so that later keys keep their index.
            text[std::size_t(key - 1)].reset();
            continue;
        }
        const QString changed = QStringLiteral("Ärger-%1 Ösel").arg(key);
        rs.SetValue(QStringLiteral("TXT0"), key % 2 ? QVariant(changed) : QVariant());
        rs.Update();
        text[std::size_t(key - 1)] = key % 2 ? std::optional<QString>(changed) : std::nullopt;
    }
    for (int i = 0; i < 5; ++i) {
        rs.AddNew();
        rs.SetValue(QStringLiteral("TXT0"), QStringLiteral("ÄRGER neu %1").arg(i));
        rs.Update();
        // Key 3000 is not among the deleted ones, and the new records are expected at keys 3001 to
        // 3005, matching indexes 3000 to 3004.
        text.push_back(QStringLiteral("ÄRGER neu %1").arg(i));
    }
    for (const QString &needle : {QStringLiteral("ärger"), QStringLiteral("a"),
                                  QStringLiteral("ösel"), QStringLiteral("-7")}) {
        rs.SetFilter(QStringLiteral("TXT0 LIKE '%") + needle + QStringLiteral("%'"));
        Keys expected;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] && text[i]->toCaseFolded().contains(needle.toCaseFolded()))
                expected.push_back(int(i + 1));
        QVERIFY2(visibleKeys(rs) == expected, qPrintable(needle));
    }
}

// Sorting is checked with English collation, whatever the machine's locale.
int main(int argc, char **argv)
{
    // This has to come before the application object, which sets up the locale from the
    // environment.
    qputenv("LC_ALL", "en_US.UTF-8");
    QCoreApplication app(argc, argv);
    TstSample test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_sample.moc"
