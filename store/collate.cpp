#include "store/table.h"

#include <QLocale>

#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>

namespace store::detail {

namespace {

struct CollatorDeleter {
    void operator()(UCollator *c) const noexcept { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorDeleter>;

// The collation of `locale`, or the root collation when ICU has none for it. Secondary
// strength: letters and accents count, letter case does not.
CollatorPtr openCollator(const std::string &locale)
{
    UErrorCode err = U_ZERO_ERROR;
    CollatorPtr c(ucol_open(locale.c_str(), &err));
    if (U_FAILURE(err) || !c) {
        err = U_ZERO_ERROR;
        c.reset(ucol_open("", &err));
    }
    if (c && U_SUCCESS(err))
        ucol_setStrength(c.get(), UCOL_SECONDARY);
    return c;
}

struct Item {
    std::uint64_t prefix; // the key's first 8 bytes, big-endian
    std::uint32_t key;    // offset of the whole key in the key buffer
    std::uint32_t row;
};

// Items compare by their sort keys (in `keys`), equal keys by row: a total order, so the
// parallel sort gives exactly the order of a stable one.
struct Less {
    const char *keys;
    bool operator()(const Item &a, const Item &b) const
    {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        // Equal first bytes: a key that ended inside them is equal to the other.
        if ((a.prefix & 0xff) != 0) {
            if (const int c = std::strcmp(keys + a.key + 8, keys + b.key + 8))
                return c < 0;
        }
        return a.row < b.row;
    }
};

// One thread's share: the sort keys of order[from, to) into its own buffer, offsets counted
// from that buffer's start.
void makeKeys(const Table &t, int column, const std::vector<std::uint32_t> &order, std::size_t from,
              std::size_t to, UCollator *collator, Item *items, ByteBuffer &keys)
{
    std::vector<UChar> u16;
    std::vector<std::uint8_t> key(256);
    for (std::size_t i = from; i < to; ++i) {
        const std::uint32_t row = order[i];
        Item &it = items[i];
        it.row = row;
        it.prefix = 0;
        it.key = UINT32_MAX; // the empty key, at offset 0 of the joined buffer
        if (t.isNull(row, column))
            continue;
        const std::string_view text = t.field(row, column);
        if (text.empty())
            continue;
        if (u16.size() < text.size() + 1)
            u16.resize(text.size() + 1);
        UErrorCode err = U_ZERO_ERROR;
        int32_t len = 0;
        u_strFromUTF8Lenient(u16.data(), int32_t(u16.size()), &len, text.data(),
                             int32_t(text.size()), &err);
        if (U_FAILURE(err))
            continue;
        int32_t need = ucol_getSortKey(collator, u16.data(), len, key.data(), int32_t(key.size()));
        if (need > int32_t(key.size())) {
            key.resize(std::size_t(need));
            need = ucol_getSortKey(collator, u16.data(), len, key.data(), int32_t(key.size()));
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
}

// Runs body(0) .. body(n - 1), each on a thread of its own but the first; rethrows the
// first failure once all have ended.
template <class F> void onThreads(unsigned n, const F &body)
{
    std::vector<std::exception_ptr> failures(n);
    std::vector<std::thread> threads;
    const auto run = [&](unsigned i) {
        try {
            body(i);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
    for (unsigned i = 1; i < n; ++i)
        threads.emplace_back(run, i);
    run(0);
    for (auto &th : threads)
        th.join();
    for (const auto &f : failures)
        if (f)
            std::rethrow_exception(f);
}

} // namespace

std::string collationLocale()
{
    const QLocale system = QLocale::system();
    if (system.language() == QLocale::C || system.name() == QLatin1String("C"))
        return {};
    return system.name().toStdString();
}

void sortByCollation(const Table &t, int column, std::vector<std::uint32_t> &order,
                     const std::string &locale, unsigned threads)
{
    const std::size_t n = order.size();
    // Below some thousands of rows a thread costs more than it saves.
    constexpr std::size_t RowsPerThread = 16384;
    unsigned parts = threads ? threads : usableCores();
    parts =
        unsigned(std::clamp<std::size_t>(std::min<std::size_t>(parts, n / RowsPerThread), 1, 16));
    CollatorPtr collator = openCollator(locale);
    if (!collator)
        throw std::bad_alloc();
    std::vector<CollatorPtr> clones(parts);
    for (unsigned i = 1; i < parts; ++i) {
        UErrorCode err = U_ZERO_ERROR;
        clones[i].reset(ucol_clone(collator.get(), &err));
        if (U_FAILURE(err) || !clones[i])
            throw std::bad_alloc();
    }

    std::vector<Item> items(n);
    std::vector<std::size_t> bound(parts + 1);
    for (unsigned i = 0; i <= parts; ++i)
        bound[i] = n * i / parts;
    // The first thread's buffer starts with the empty key (offset 0) and becomes the one
    // buffer; the others' keys are appended to it.
    std::vector<ByteBuffer> ownKeys(parts);
    // Their room is taken here, on this thread, and generously: a large buffer is a mapping
    // whose untouched pages cost nothing, and a thread's heap does not give back all it held.
    for (unsigned i = 0; i < parts; ++i)
        ownKeys[i].reserve((bound[i + 1] - bound[i]) * 64 + (std::size_t(1) << 20));
    ownKeys[0].push('\0');
    onThreads(parts, [&](unsigned i) {
        makeKeys(t, column, order, bound[i], bound[i + 1], i ? clones[i].get() : collator.get(),
                 items.data(), ownKeys[i]);
    });
    clones.clear();
    std::vector<std::size_t> at(parts);
    std::size_t total = 0;
    for (unsigned i = 0; i < parts; ++i) {
        at[i] = total;
        total += ownKeys[i].size();
    }
    if (total > UINT32_MAX)
        throw std::bad_alloc();
    ByteBuffer keys = std::move(ownKeys[0]);
    keys.reserve(total);
    for (unsigned i = 1; i < parts; ++i) {
        keys.append(ownKeys[i].data(), ownKeys[i].size());
        ownKeys[i] = ByteBuffer();
    }
    const Less less{keys.data()};
    // Each thread moves its keys' offsets into the joined buffer and sorts its share...
    onThreads(parts, [&](unsigned i) {
        const auto shift = std::uint32_t(at[i]);
        for (std::size_t j = bound[i]; j < bound[i + 1]; ++j)
            items[j].key = items[j].key == UINT32_MAX ? 0 : items[j].key + shift;
        std::sort(items.begin() + std::ptrdiff_t(bound[i]),
                  items.begin() + std::ptrdiff_t(bound[i + 1]), less);
    });
    // ...then sorted runs are merged in pairs, the pairs of a round at once.
    if (parts > 1) {
        std::vector<Item> other(n);
        std::vector<std::size_t> runs = bound;
        while (runs.size() > 2) {
            const std::size_t pairs = (runs.size() - 1) / 2;
            const bool odd = (runs.size() - 1) % 2 != 0;
            onThreads(unsigned(pairs + (odd ? 1 : 0)), [&](unsigned p) {
                const auto a = std::ptrdiff_t(runs[2 * p]);
                if (odd && p == pairs) { // the last run has no partner: copied as it is
                    std::copy(items.begin() + a, items.end(), other.begin() + a);
                    return;
                }
                const auto m = std::ptrdiff_t(runs[2 * p + 1]);
                const auto b = std::ptrdiff_t(runs[2 * p + 2]);
                std::merge(items.begin() + a, items.begin() + m, items.begin() + m,
                           items.begin() + b, other.begin() + a, less);
            });
            items.swap(other);
            std::vector<std::size_t> next;
            for (std::size_t r = 0; r < runs.size(); r += 2)
                next.push_back(runs[r]);
            if (next.back() != n)
                next.push_back(n);
            runs = std::move(next);
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        order[i] = items[i].row;
}

} // namespace store::detail
