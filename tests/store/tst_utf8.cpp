// UTF-8 as the store's folding and the tool's readers share it: every length of sequence
// encoded as Qt encodes it and decoded back, and the ill-formed sequences refused.

#include "common/utf8.h"

#include <QString>
#include <QTest>

#include <string>

// Qt Test pairs each test function with the _data function of the same name and runs it once for
// every row, so a new case needs only a new row.
class TstUtf8 : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<uint>("cp");
        QTest::newRow("ASCII") << 0x41u;
        QTest::newRow("last of 1 byte") << 0x7Fu;
        QTest::newRow("first of 2 bytes") << 0x80u;
        QTest::newRow("e acute") << 0xE9u;
        QTest::newRow("last of 2 bytes") << 0x7FFu;
        QTest::newRow("first of 3 bytes") << 0x800u;
        QTest::newRow("euro sign") << 0x20ACu;
        QTest::newRow("last of 3 bytes") << 0xFFFFu;
        QTest::newRow("first of 4 bytes") << 0x10000u;
        QTest::newRow("musical G clef") << 0x1D11Eu;
        QTest::newRow("last code point") << 0x10FFFFu;
    }
    void roundTrip()
    {
        QFETCH(uint, cp);
        const char32_t c = cp;
        std::string out;
        utf8::append(out, c);
        // Qt's encoder is the reference here, so a mistake shared by append and decode still
        // shows.
        QCOMPARE(QByteArray::fromStdString(out), QString::fromUcs4(&c, 1).toUtf8());
        QCOMPARE(utf8::invalidAt(out), std::string_view::npos);
        // For ASCII only append and invalidAt are checked; decode is tried from 0x80 on, where
        // sequences have two bytes or more.
        if (cp >= 0x80) {
            const auto *p = reinterpret_cast<const unsigned char *>(out.data());
            char32_t back = 0;
            // The result is the number of bytes used: 3 for the euro sign, 4 for the G clef.
            QCOMPARE(utf8::decode(p, p + out.size(), back), int(out.size()));
            QCOMPARE(uint(back), cp);
        }
    }

    void illFormed_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("at");
        QTest::newRow("well formed") << QByteArray("abc \xC3\xA9 \xF0\x9D\x84\x9E xyz") << -1;
        // The length 12 is given because the constructor would otherwise stop at the NUL. A NUL
        // counts as ill formed, at offset 10.
        QTest::newRow("NUL") << QByteArray("abcdefghij\0k", 12) << 10;
        QTest::newRow("lone continuation") << QByteArray("abc\x80") << 3;
        QTest::newRow("overlong 2 bytes") << QByteArray("\xC0\x80") << 0;
        QTest::newRow("overlong 3 bytes") << QByteArray("a\xE0\x80\x80") << 1;
        QTest::newRow("surrogate") << QByteArray("ab\xED\xA0\x80") << 2;
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << 0;
        // The offset is that of the lead byte, here 9, not of the place where the missing byte
        // should be.
        QTest::newRow("cut short") << QByteArray("123456789\xE2\x82") << 9;
        QTest::newRow("bad continuation") << QByteArray("\xE2\x28\xA1") << 0;
        QTest::newRow("Latin-1 byte") << QByteArray("caf\xE9") << 3;
    }
    void illFormed()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, at);
        const std::size_t found =
            utf8::invalidAt(std::string_view(text.constData(), std::size_t(text.size())));
        // The table's -1 stands for npos, meaning nothing ill formed was found.
        QCOMPARE(found, at < 0 ? std::string_view::npos : std::size_t(at));
    }
};

QTEST_APPLESS_MAIN(TstUtf8)
#include "tst_utf8.moc"
