// check --repair: every row of a damaged phone book that can still be read, into a new one.

#include "common/vocabulary.h"
#include "store/inspect.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/files.h"
#include "tools/phonebook_db.h"
#include "tools/soundness.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_set>

namespace tool {
namespace {

using Key = sqlite3_int64;

Stmt prepareOrFail(sqlite3 *db, const char *sql)
{
    Stmt stmt = tryPrepare(db, sql);
    if (!stmt)
        throw Failure(std::string("the table TBL_PERSON cannot be found in what is left of the "
                                  "file (") +
                      sqlite3_errmsg(db) + "); nothing can be saved");
    return stmt;
}

struct Person {
    Key key = 0;
    std::optional<std::string> txt[vocab::TextColumnCount];
};

// Reads TBL_PERSON of a damaged file in key order, stepping over the parts SQLite cannot read.
class Salvage {
public:
    explicit Salvage(sqlite3 *db) : m_db(db)
    {
        m_scan = prepareOrFail(db, "SELECT TBL_PERSON_ID, TXT0, TXT1, TXT2, TXT3, TXT4 FROM "
                                   "TBL_PERSON WHERE TBL_PERSON_ID >= ?1 ORDER BY TBL_PERSON_ID");
        m_probe =
            prepareOrFail(db, "SELECT TBL_PERSON_ID FROM TBL_PERSON WHERE TBL_PERSON_ID >= ?1 "
                              "ORDER BY TBL_PERSON_ID LIMIT 1");
    }

    std::vector<Person> people;
    std::uint64_t unreadable = 0; // rows found whose contents could not be read
    std::uint64_t repeated = 0;   // rows that repeat or go back on a key already saved
    std::vector<std::pair<Key, Key>> damagedKeys; // key ranges that could not be read

    void run()
    {
        // Each round starts after the last: `from` only grows. A tree damaged beyond sense
        // could still make the rounds many, so there is a limit.
        Key from = std::numeric_limits<Key>::min();
        for (int round = 0;; ++round) {
            if (scanFrom(from))
                break;
            // The scan stopped at damage: find the first key after it that can be reached.
            const Key start = people.empty() ? from : std::max(from, m_highest + 1);
            if (round == 1'000'000) {
                damagedKeys.emplace_back(start, std::numeric_limits<Key>::max());
                break;
            }
            Probe at = probe(start);
            // A damaged tree may answer with a key before the one asked for.
            if (at.found && at.key < start)
                at.readable = false;
            if (at.readable && !at.found)
                break; // nothing after the damage
            if (at.readable) {
                // The row itself is there, but its contents cannot be read.
                ++unreadable;
                if (at.key == std::numeric_limits<Key>::max())
                    break;
                from = at.key + 1;
                continue;
            }
            Key bad = start;
            std::optional<Key> good;
            for (Key gap = 1; gap > 0 && bad <= std::numeric_limits<Key>::max() - gap; gap *= 2) {
                const Key q = bad + gap;
                if (probe(q).readable) {
                    good = q;
                    break;
                }
                bad = q;
                if (gap > (Key(1) << 40))
                    break;
            }
            if (!good) {
                damagedKeys.emplace_back(start, std::numeric_limits<Key>::max());
                break;
            }
            while (*good - bad > 1) {
                const Key mid = bad + (*good - bad) / 2;
                if (probe(mid).readable)
                    good = mid;
                else
                    bad = mid;
            }
            damagedKeys.emplace_back(start, *good - 1);
            from = *good;
        }
        std::stable_sort(people.begin(), people.end(),
                         [](const Person &x, const Person &y) { return x.key < y.key; });
    }

private:
    // True at the end of the table, false when a read failed.
    bool scanFrom(Key from)
    {
        sqlite3_stmt *st = m_scan.get();
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, from);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            Person p;
            p.key = sqlite3_column_int64(st, 0);
            for (int c = 0; c < vocab::TextColumnCount; ++c) {
                const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(st, c + 1));
                const int n = sqlite3_column_bytes(st, c + 1);
                if (t && n > 0)
                    p.txt[c].emplace(t, static_cast<std::size_t>(n));
            }
            if (sqlite3_errcode(m_db) == SQLITE_NOMEM)
                throw Failure("out of memory while reading the records");
            // A page copied over another gives its rows twice and out of order: the first copy
            // of each key is kept, and the rows are put in key order at the end.
            if (!m_seen.insert(p.key).second) {
                ++repeated;
                continue;
            }
            m_highest = std::max(m_highest, p.key);
            people.push_back(std::move(p));
        }
        sqlite3_reset(st);
        return rc == SQLITE_DONE;
    }

    struct Probe {
        bool readable = false; // the table can be read at the key
        bool found = false;    // and has a row there or after it
        Key key = 0;           // the first such row's key
    };
    Probe probe(Key key)
    {
        sqlite3_stmt *st = m_probe.get();
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, key);
        const int rc = sqlite3_step(st);
        Probe out;
        out.readable = rc == SQLITE_ROW || rc == SQLITE_DONE;
        out.found = rc == SQLITE_ROW;
        if (out.found)
            out.key = sqlite3_column_int64(st, 0);
        sqlite3_reset(st);
        return out;
    }

    sqlite3 *m_db;
    std::unordered_set<Key> m_seen;
    Key m_highest = std::numeric_limits<Key>::min();
    Stmt m_scan;
    Stmt m_probe;
};

// The damaged file read into memory, never written: a file cut off is filled up with empty
// pages to the size its header gives, so that SQLite reads what is left of it.
Db loadCopy(const std::string &path)
{
    std::string bytes = readFile(path);
    if (bytes.size() < 100)
        throw Failure(path + ": the file is cut off inside its header; nothing can be read");
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t pageSize = std::size_t(byte(16)) << 8 | byte(17);
    if (pageSize == 1)
        pageSize = 65536;
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0)
        throw Failure(path + ": the database header is damaged; nothing can be read");
    const std::size_t pages = std::size_t(byte(28)) << 24 | std::size_t(byte(29)) << 16 |
                              std::size_t(byte(30)) << 8 | byte(31);
    std::size_t size = (bytes.size() + pageSize - 1) / pageSize * pageSize;
    if (pages < (std::size_t(1) << 22))
        size = std::max(size, pages * pageSize);
    bytes.resize(size, '\0');
    // A WAL file was checkpointed when it was opened to be undone; the copy in memory is read
    // as a file with a rollback journal.
    if (byte(18) == 2 && byte(19) == 2)
        bytes[18] = bytes[19] = 1;

    Db db = openDatabase(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
    if (!db)
        throw Failure("out of memory");
    auto *copy = static_cast<unsigned char *>(sqlite3_malloc64(bytes.size()));
    if (!copy)
        throw Failure("out of memory");
    std::memcpy(copy, bytes.data(), bytes.size());
    if (sqlite3_deserialize(
            db.get(), "main", copy, sqlite3_int64(bytes.size()), sqlite3_int64(bytes.size()),
            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY) != SQLITE_OK)
        sqliteFailure(db.get(), path + ": cannot read the file");
    return db;
}

std::string defaultTarget(const std::string &path)
{
    const std::string suffix = ".mdb";
    if (path.size() > suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
        return path.substr(0, path.size() - suffix.size()) + ".repaired.mdb";
    return path + ".repaired.mdb";
}

} // namespace

int runRepair(const std::string &path, std::string target)
{
    if (target.empty())
        target = defaultTarget(path);
    switch (store::inspectFile(QString::fromStdString(path)).kind) {
    case store::FileKind::Missing:
        throw Failure(path + ": no such file");
    case store::FileKind::SQLite:
        break;
    default:
        throw Failure(path + ": not a phone book database; nothing to repair");
    }
    if (pathExists(target))
        throw Failure(target + ": the file exists already; it is not overwritten");

    if (readerNeedsWrite(path)) {
        // The journal of an interrupted save: SQLite undoes that save on the first read. A WAL
        // file's last connection moves the -wal file's pages into the file when it closes.
        if (const Db undo = openDatabase(path, SQLITE_OPEN_READWRITE))
            sqlite3_exec(undo.get(), "SELECT count(*) FROM sqlite_schema", nullptr, nullptr,
                         nullptr);
    }
    Db db = loadCopy(path);
    Salvage salvage(db.get());
    salvage.run();
    Key counter = 0;
    {
        const Stmt st =
            tryPrepare(db.get(), "SELECT seq FROM sqlite_sequence WHERE name = 'TBL_PERSON'");
        if (st && sqlite3_step(st.get()) == SQLITE_ROW)
            counter = sqlite3_column_int64(st.get(), 0);
    }
    db.reset();

    NewFile file(target);
    {
        Db out = createPhoneBook(file);
        store::Transaction tx(out.get(), QStringLiteral("write the new phone book"),
                              QString::fromStdString(target));
        Stmt insert = prepare(out.get(), "INSERT INTO TBL_PERSON(TBL_PERSON_ID, TXT0, TXT1, TXT2, "
                                         "TXT3, TXT4) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
        for (const Person &p : salvage.people) {
            sqlite3_bind_int64(insert.get(), 1, p.key);
            for (int c = 0; c < vocab::TextColumnCount; ++c) {
                if (p.txt[c])
                    sqlite3_bind_text(insert.get(), c + 2, p.txt[c]->data(),
                                      static_cast<int>(p.txt[c]->size()), SQLITE_STATIC);
                else
                    sqlite3_bind_null(insert.get(), c + 2);
            }
            if (sqlite3_step(insert.get()) != SQLITE_DONE)
                sqliteFailure(out.get(),
                              target + ": writing the row with key " + std::to_string(p.key));
            sqlite3_reset(insert.get());
        }
        insert.reset();
        // Keys are never given twice: the counter goes on from the old file's, when it could
        // be read, or from the highest key saved.
        Stmt seq = prepare(out.get(), "UPDATE sqlite_sequence SET seq = max(seq, ?1) "
                                      "WHERE name = 'TBL_PERSON'");
        sqlite3_bind_int64(seq.get(), 1, counter);
        if (sqlite3_step(seq.get()) != SQLITE_DONE)
            sqliteFailure(out.get(), target + ": writing the counter of keys");
        seq.reset();
        tx.commit();
        closeNewPhoneBook(std::move(out), target);
    }
    file.commit();

    // The records of a damaged part are counted by its keys: keys are given in order of
    // entry, so a part holds at most one record per key (fewer where records were deleted).
    const Key highest =
        std::max(counter, salvage.people.empty() ? Key(0) : salvage.people.back().key);
    std::uint64_t inDamage = 0;
    for (auto &[first, last] : salvage.damagedKeys) {
        first = std::max<Key>(first, 1);
        last = std::min(last, highest);
        if (last >= first)
            inDamage += std::uint64_t(last - first + 1);
    }
    std::printf("%s: saved %zu record%s into %s; %llu could not be read\n", path.c_str(),
                salvage.people.size(), salvage.people.size() == 1 ? "" : "s", target.c_str(),
                static_cast<unsigned long long>(salvage.unreadable + inDamage));
    for (const auto &[first, last] : salvage.damagedKeys)
        if (last >= first)
            std::printf("  keys %lld to %lld lie in a damaged part of the file: the records "
                        "there could not be read\n",
                        static_cast<long long>(first), static_cast<long long>(last));
    if (salvage.unreadable > 0)
        std::printf("  %llu record%s could be found but not read\n",
                    static_cast<unsigned long long>(salvage.unreadable),
                    salvage.unreadable == 1 ? "" : "s");
    std::uint64_t saved1 = 0;
    for (const Person &p : salvage.people)
        saved1 += p.key >= 1 && p.key <= highest;
    const std::uint64_t span = highest > 0 ? std::uint64_t(highest) : 0;
    if (span > saved1 + inDamage)
        std::printf("  %llu keys up to %lld have no record: deleted before, or lost where the "
                    "file is damaged\n",
                    static_cast<unsigned long long>(span - saved1 - inDamage),
                    static_cast<long long>(highest));
    if (salvage.repeated > 0)
        std::printf("  %llu rows repeated keys already saved (a copied part of the file) and "
                    "were left out\n",
                    static_cast<unsigned long long>(salvage.repeated));
    std::printf("the file itself is kept as it was; check the new one with: "
                "zorvek-phonebook-db check \"%s\"\n",
                target.c_str());
    return 0;
}

} // namespace tool
