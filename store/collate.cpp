#include "store/table.h"

#include <QLocale>

#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>

namespace store::detail {

namespace {

struct CollatorDeleter {
    void operator()(UCollator *c) const noexcept { ucol_close(c); }
};

// The C locale has no collation of its own: like QCollator there, texts compare by their
// case-folded characters (null collator).
bool isCLocale()
{
    const QLocale system = QLocale::system();
    return system.language() == QLocale::C || system.name() == QLatin1String("C");
}

std::unique_ptr<UCollator, CollatorDeleter> openCollator()
{
    if (isCLocale())
        return nullptr;
    const QByteArray name = QLocale::system().name().toLatin1();
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UCollator, CollatorDeleter> c(ucol_open(name.constData(), &err));
    if (U_FAILURE(err) || !c) {
        err = U_ZERO_ERROR;
        c.reset(ucol_open("", &err));
    }
    if (c) {
        // Secondary strength: letters and accents count, letter case does not.
        ucol_setStrength(c.get(), UCOL_SECONDARY);
    }
    return c;
}

struct Item {
    std::uint64_t prefix; // the key's first 8 bytes, big-endian
    std::uint32_t key;    // offset of the whole key in the key buffer
    std::uint32_t row;
};

} // namespace

void sortByCollation(const Table &t, int column, std::vector<std::uint32_t> &order)
{
    auto collator = openCollator();
    std::vector<Item> items(order.size());
    ByteBuffer keys;
    keys.push('\0'); // the key of Null and empty texts at offset 0
    std::vector<UChar> u16;
    std::vector<std::uint8_t> key(256);

    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::uint32_t row = order[i];
        Item &it = items[i];
        it.row = row;
        it.prefix = 0;
        it.key = 0;
        if (t.isNull(row, column))
            continue;
        const std::string_view text = t.field(row, column);
        if (text.empty())
            continue;
        if (!collator) {
            // Folded UTF-8 compares like the folded characters; a zero byte ends the key.
            it.key = std::uint32_t(keys.size());
            const std::size_t from = keys.size();
            foldUtf8(text, keys);
            const std::size_t zero =
                std::string_view(keys.data() + from, keys.size() - from).find('\0');
            if (zero != std::string_view::npos)
                keys.truncate(from + zero);
            keys.push('\0');
            std::uint64_t prefix = 0;
            const auto *k = reinterpret_cast<const unsigned char *>(keys.data() + it.key);
            bool ended = false;
            for (int b = 0; b < 8; ++b) {
                const unsigned char c = ended ? 0 : k[b];
                ended = ended || c == 0;
                prefix = prefix << 8 | c;
            }
            it.prefix = prefix;
            continue;
        }
        if (u16.size() < text.size() + 1)
            u16.resize(text.size() + 1);
        UErrorCode err = U_ZERO_ERROR;
        int32_t len = 0;
        u_strFromUTF8Lenient(u16.data(), int32_t(u16.size()), &len, text.data(),
                             int32_t(text.size()), &err);
        if (U_FAILURE(err))
            continue;
        int32_t need =
            ucol_getSortKey(collator.get(), u16.data(), len, key.data(), int32_t(key.size()));
        if (need > int32_t(key.size())) {
            key.resize(std::size_t(need));
            need =
                ucol_getSortKey(collator.get(), u16.data(), len, key.data(), int32_t(key.size()));
        }
        if (need <= 0)
            continue;
        it.key = std::uint32_t(keys.size());
        keys.append(reinterpret_cast<const char *>(key.data()), std::size_t(need));
        std::uint64_t prefix = 0;
        for (int b = 0; b < 8; ++b)
            prefix = prefix << 8 | (b < need ? key[std::size_t(b)] : 0);
        it.prefix = prefix;
    }

    const char *k = keys.data();
    std::sort(items.begin(), items.end(), [k](const Item &a, const Item &b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        // Equal first bytes: a key that ended inside them is equal to the other.
        if ((a.prefix & 0xff) != 0) {
            if (const int c = std::strcmp(k + a.key + 8, k + b.key + 8))
                return c < 0;
        }
        return a.row < b.row;
    });
    for (std::size_t i = 0; i < items.size(); ++i)
        order[i] = items[i].row;
}

} // namespace store::detail
