// The order of Sort "TXT0" is the order of QCollator for the system locale, ignoring case
// (equal names in order of entry). CTest runs this under several locales, the C locale too.

#include "fixture.h"

#include <QCollator>
#include <QTemporaryDir>
#include <QTest>

#include <numeric>

using namespace storefixture;
using Keys = std::vector<int>;

class TstCollation : public QObject {
    Q_OBJECT

private slots:
    void sortAgreesWithQtCollation();
};

void TstCollation::sortAgreesWithQtCollation()
{
    // Varied names, many differing only in case or accents, compared with a stable sort by
    // QCollator (the system locale, ignoring case).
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
    Keys expected(n.size());
    std::iota(expected.begin(), expected.end(), 1);
    std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
        return collator.compare(*n[std::size_t(a - 1)], *n[std::size_t(b - 1)]) < 0;
    });
    QCOMPARE(mine, expected);
}

QTEST_GUILESS_MAIN(TstCollation)
#include "tst_collation.moc"
