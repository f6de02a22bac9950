// The folding of long vCard lines, in-process with the formats library: each physical line
// within 75 bytes, no UTF-8 character cut in two, and the unfolded line the one given, also
// for bytes that are not UTF-8 (a card from a server may hold them).

#include "tools/formats/vcard_lines.h"

#include <QTest>

#include <string>

class TstFolding : public QObject {
    Q_OBJECT

private slots:
    void folded_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("utf8");
        QTest::newRow("short") << QByteArray("FN:Ann") << true;
        QTest::newRow("exactly 75") << QByteArray("NOTE:" + QByteArray(70, 'x')) << true;
        QTest::newRow("ascii, three lines") << QByteArray("NOTE:" + QByteArray(200, 'x')) << true;
        // A two-byte character across the 75th byte moves to the next line whole.
        QTest::newRow("character at the cut")
            << QByteArray("NOTE:" + QByteArray(69, 'x') +
                          QByteArray(20, '\0').replace('\0', QByteArray("\xc3\xa9")))
            << true;
        // Continuation bytes with no character start: cut at the limit, and the loop ends.
        QTest::newRow("no character starts") << QByteArray(300, '\xbb') << false;
        QTest::newRow("after a short head")
            << QByteArray("ADR:;;" + QByteArray(200, '\xbb') + ";;") << false;
    }
    void folded()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, utf8);
        std::string out;
        tool::vcard::appendFolded(out,
                                  std::string_view(line.constData(), std::size_t(line.size())));
        QVERIFY(out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0);
        std::string unfolded;
        std::size_t at = 0;
        bool first = true;
        while (at < out.size()) {
            const std::size_t end = out.find("\r\n", at);
            QVERIFY(end != std::string::npos);
            const std::string physical = out.substr(at, end - at);
            QVERIFY2(physical.size() <= 75, physical.c_str());
            if (!first) {
                QVERIFY(physical.size() > 1 && physical[0] == ' ');
                if (utf8)
                    QVERIFY((static_cast<unsigned char>(physical[1]) & 0xC0) != 0x80);
            }
            unfolded += first ? physical : physical.substr(1);
            first = false;
            at = end + 2;
        }
        QCOMPARE(QByteArray::fromStdString(unfolded), line);
    }
};

QTEST_GUILESS_MAIN(TstFolding)
#include "tst_folding.moc"
