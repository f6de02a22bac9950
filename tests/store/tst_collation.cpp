// The order of Sort "TXT0": the collation of the system locale, or the root collation in the
// C locale; ignoring case, keeping accents; Null and empty first; equal names in order of
// entry. CTest runs this under several locales, the C locale too.

#include "fixture.h"

#include "store/table.h"

#include <QCollator>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <unicode/ucol.h>

#include <map>
#include <numeric>

using namespace storefixture;
using Keys = std::vector<int>;

namespace {

// In order of entry; "anna" and "Anna" are equal ignoring case.
const QStringList Names = {
    QStringLiteral("Zoë"),     QStringLiteral("Ádám"),   QStringLiteral("Oscar"),
    QStringLiteral("Øystein"), QStringLiteral("Łukasz"), QStringLiteral("Lars"),
    QStringLiteral("émile"),   QStringLiteral("Eva"),    QStringLiteral("Åsa"),
    QStringLiteral("Ärna"),    QStringLiteral("Örjan"),  QStringLiteral("Zbigniew"),
    QStringLiteral("Ólafur"),  QStringLiteral("Sara"),   QStringLiteral("Ślęzak"),
    QStringLiteral("anna"),    QStringLiteral("Anna"),   QStringLiteral("Łania")};

QStringList words(const char *spaced)
{
    return QString::fromUtf8(spaced).split(u' ');
}

// The expected order of Names in each locale (by the rules of each language: the root
// collation puts accented and stroked letters beside their base letter; Swedish puts å, ä, ö
// (and ø as ö) after z; Polish ł after l and ó after o; Turkish ö after o).
const std::map<QString, QStringList> &expectedOrders()
{
    static const std::map<QString, QStringList> orders = {
        {QStringLiteral("C"), words("Ádám anna Anna Ärna Åsa émile Eva Łania Lars Łukasz Ólafur "
                                    "Örjan Oscar Øystein Sara Ślęzak Zbigniew Zoë")},
        {QStringLiteral("en_US"), words("Ádám anna Anna Ärna Åsa émile Eva Łania Lars Łukasz "
                                        "Ólafur Örjan Oscar Øystein Sara Ślęzak Zbigniew Zoë")},
        {QStringLiteral("de_DE"), words("Ádám anna Anna Ärna Åsa émile Eva Łania Lars Łukasz "
                                        "Ólafur Örjan Oscar Øystein Sara Ślęzak Zbigniew Zoë")},
        {QStringLiteral("sv_SE"), words("Ádám anna Anna émile Eva Łania Lars Łukasz Ólafur "
                                        "Oscar Sara Ślęzak Zbigniew Zoë Åsa Ärna Örjan Øystein")},
        {QStringLiteral("pl_PL"), words("Ádám anna Anna Ärna Åsa émile Eva Lars Łania Łukasz "
                                        "Örjan Oscar Øystein Ólafur Sara Ślęzak Zbigniew Zoë")},
        {QStringLiteral("tr_TR"), words("Ádám anna Anna Ärna Åsa émile Eva Łania Lars Łukasz "
                                        "Ólafur Oscar Øystein Örjan Sara Ślęzak Zbigniew Zoë")},
        {QStringLiteral("ru_RU"), words("Ádám anna Anna Ärna Åsa émile Eva Łania Lars Łukasz "
                                        "Ólafur Örjan Oscar Øystein Sara Ślęzak Zbigniew Zoë")},
    };
    return orders;
}

// A table of full names (Null for nullopt) in memory.
store::detail::Table tableOf(const std::vector<Text> &names)
{
    store::detail::Table t;
    std::vector<QByteArray> utf8;
    for (const Text &n : names)
        utf8.push_back(n ? n->toUtf8() : QByteArray());
    for (std::size_t i = 0; i < names.size(); ++i) {
        store::detail::Fields f;
        if (names[i])
            f[0] = std::string_view(utf8[i].constData(), std::size_t(utf8[i].size()));
        t.appendRow(std::int32_t(i + 1), f);
    }
    return t;
}

std::vector<std::uint32_t> sorted(const store::detail::Table &t, const std::string &locale,
                                  unsigned threads)
{
    std::vector<std::uint32_t> order(t.rows());
    std::iota(order.begin(), order.end(), 0u);
    store::detail::sortByCollation(t, 0, order, locale, threads);
    return order;
}

// The reference for the C locale: ICU's root collation comparing the texts themselves (not
// their sort keys), at the strength that ignores case.
struct RootCompare {
    UCollator *c = nullptr;
    RootCompare()
    {
        UErrorCode err = U_ZERO_ERROR;
        c = ucol_open("", &err);
        ucol_setStrength(c, UCOL_SECONDARY);
    }
    ~RootCompare() { ucol_close(c); }
    bool less(const QString &a, const QString &b) const
    {
        UErrorCode err = U_ZERO_ERROR;
        return ucol_strcoll(c, reinterpret_cast<const UChar *>(a.utf16()), int32_t(a.size()),
                            reinterpret_cast<const UChar *>(b.utf16()),
                            int32_t(b.size())) == UCOL_LESS;
        (void)err;
    }
};

bool isCLocale()
{
    return QLocale::system().language() == QLocale::C;
}

} // namespace

class TstCollation : public QObject {
    Q_OBJECT

private slots:
    void orderInEachLocale_data();
    void orderInEachLocale();
    void recordsetFollowsSystemLocale();
    void sortAgreesWithReference();
    void parallelSortAsOneThread();
};

void TstCollation::orderInEachLocale_data()
{
    QTest::addColumn<QString>("icuName");
    QTest::addColumn<QStringList>("expected");
    for (const auto &[name, order] : expectedOrders())
        QTest::newRow(qPrintable(name)) << (name == QLatin1String("C") ? QString() : name) << order;
}

void TstCollation::orderInEachLocale()
{
    QFETCH(QString, icuName);
    QFETCH(QStringList, expected);
    // Null and empty names first, in order of entry, then the names.
    std::vector<Text> n = {QString()};
    for (const QString &name : Names)
        n.push_back(name);
    n.insert(n.begin() + 5, std::nullopt);
    const auto t = tableOf(n);
    const auto order = sorted(t, icuName.toStdString(), 1);
    QStringList mine;
    for (const std::uint32_t row : order)
        mine << (n[row] ? *n[row] : QStringLiteral("<null>"));
    QCOMPARE(mine.mid(0, 2), (QStringList{QString(), QStringLiteral("<null>")}));
    QCOMPARE(mine.mid(2), expected);
}

void TstCollation::recordsetFollowsSystemLocale()
{
    // The process's locale, as CTest sets it, is one of the table's.
    const QString system = isCLocale() ? QStringLiteral("C") : QLocale::system().name();
    const auto it = expectedOrders().find(system);
    QVERIFY2(it != expectedOrders().end(), qPrintable(QStringLiteral("no order for ") + system));
    QCOMPARE(QString::fromStdString(store::detail::collationLocale()),
             isCLocale() ? QString() : system);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("names.mdb"));
    std::vector<Text> n(Names.begin(), Names.end());
    makeBook(path, names(n));
    Book book(path);
    book.rs.SetSort(QStringLiteral("TXT0"));
    QStringList mine;
    for (const int key : visibleKeys(book.rs))
        mine << Names[key - 1];
    QCOMPARE(mine, it->second);
}

void TstCollation::sortAgreesWithReference()
{
    // Varied names, many differing only in case or accents, against a stable sort by
    // QCollator for the system locale ignoring case; in the C locale, where QCollator has no
    // collation, by ICU's root collation comparing the texts.
    const QStringList parts = {
        QStringLiteral("anna"),   QStringLiteral("Anna"),       QStringLiteral("Änne"),
        QStringLiteral("ånge"),   QStringLiteral("Zoë"),        QStringLiteral("zoe"),
        QStringLiteral("Łukasz"), QStringLiteral("lukas"),      QStringLiteral("Ørsted"),
        QStringLiteral("O'Neil"), QStringLiteral("Ōta"),        QStringLiteral("İlker"),
        QStringLiteral("Ivan"),   QStringLiteral("Иван"),       QStringLiteral("Σοφία"),
        QStringLiteral("山田"),   QStringLiteral("de la Cruz"), QStringLiteral("DeLaCruz"),
        QStringLiteral("straße"), QStringLiteral("STRASSE"),    QStringLiteral("résumé"),
        QStringLiteral("Resume"), QStringLiteral("10"),         QStringLiteral("9"),
        QStringLiteral("-x"),     QStringLiteral(" lead")};
    std::vector<Text> n;
    for (int i = 0; i < 400; ++i)
        n.push_back(parts[(i * 7) % parts.size()] + QLatin1Char(' ') +
                    parts[(i * 13 + 5) % parts.size()]);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("collate.mdb"));
    makeBook(path, names(n));
    Book book(path);
    book.rs.SetSort(QStringLiteral("TXT0"));
    const Keys mine = visibleKeys(book.rs);

    QCollator collator(QLocale::system());
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const RootCompare root;
    const bool c = isCLocale();
    Keys expected(n.size());
    std::iota(expected.begin(), expected.end(), 1);
    std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
        const QString &x = *n[std::size_t(a - 1)], &y = *n[std::size_t(b - 1)];
        return c ? root.less(x, y) : collator.compare(x, y) < 0;
    });
    QCOMPARE(mine, expected);
}

void TstCollation::parallelSortAsOneThread()
{
    // Enough rows for four threads and their merges: many equal names (ties in order of
    // entry), some differing in case and accents only, Null and empty ones among them.
    std::vector<Text> n;
    for (int i = 0; i < 70000; ++i) {
        if (i % 997 == 0)
            n.push_back(std::nullopt);
        else if (i % 991 == 0)
            n.push_back(QString());
        else
            n.push_back(Names[(i * 7919) % Names.size()] + QLatin1Char(' ') +
                        QString::number((i * 31) % 50));
    }
    const auto t = tableOf(n);
    const auto parallel = sorted(t, std::string(), 4);
    const RootCompare root;
    std::vector<std::uint32_t> expected(n.size());
    std::iota(expected.begin(), expected.end(), 0u);
    std::stable_sort(expected.begin(), expected.end(), [&](std::uint32_t a, std::uint32_t b) {
        const QString x = n[a].value_or(QString()), y = n[b].value_or(QString());
        return root.less(x, y);
    });
    QCOMPARE(parallel, expected);
}

QTEST_GUILESS_MAIN(TstCollation)
#include "tst_collation.moc"
