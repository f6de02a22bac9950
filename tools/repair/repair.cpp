// check --repair: every row of a damaged phone book that can still be read, into a new one,
// with the sync's state of the records saved.

#include "tools/repair/repair.h"
#include "common/vocabulary.h"
#include "store/inspect.h"
#include "tools/database/files.h"
#include "tools/database/phonebook_db.h"
#include "tools/database/soundness.h"
#include "tools/report/failure.h"
#include "tools/sync/state.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace tool {
namespace {

using Key = sqlite3_int64;

// One row of a table read from a damaged file: its rowid and the columns asked for (nullopt
// for Null).
struct Row {
    Key key = 0;
    std::vector<std::optional<std::string>> cols;
};

// Reads a table of a damaged file in the order of its rowid, stepping over the parts SQLite
// cannot read.
class Salvage {
public:
    // Null when SQLite cannot prepare the reading of the table (its words are then in
    // sqlite3_errmsg): the table is not there, or the file's schema does not make sense of it.
    // `key` names the rowid (or the column that is it).
    static std::optional<Salvage> of(sqlite3 *db, const std::string &table, const std::string &key,
                                     const std::vector<std::string> &columns)
    {
        std::string list = key;
        for (const std::string &c : columns)
            list += ", " + c;
        const std::string from = " FROM " + table + " WHERE " + key + " >= ?1 ORDER BY " + key;
        Stmt scan = tryPrepare(db, ("SELECT " + list + from).c_str());
        if (!scan)
            return std::nullopt;
        Stmt probe = tryPrepare(db, ("SELECT " + key + from + " LIMIT 1").c_str());
        if (!probe)
            return std::nullopt;
        return Salvage(db, std::move(scan), std::move(probe), columns.size());
    }

    std::vector<Row> rows;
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
            const Key start = rows.empty() ? from : std::max(from, m_highest + 1);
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
        std::stable_sort(rows.begin(), rows.end(),
                         [](const Row &x, const Row &y) { return x.key < y.key; });
    }

private:
    Salvage(sqlite3 *db, Stmt scan, Stmt probe, std::size_t columns)
        : m_db(db), m_columns(columns), m_scan(std::move(scan)), m_probe(std::move(probe))
    {
    }

    // True at the end of the table, false when a read failed.
    bool scanFrom(Key from)
    {
        sqlite3_stmt *st = m_scan.get();
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, from);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            Row p;
            p.key = sqlite3_column_int64(st, 0);
            p.cols.resize(m_columns);
            for (std::size_t c = 0; c < m_columns; ++c) {
                const int i = static_cast<int>(c) + 1;
                if (sqlite3_column_type(st, i) == SQLITE_NULL)
                    continue;
                const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
                if (t)
                    p.cols[c].emplace(t, static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
            }
            if (sqlite3_errcode(m_db) == SQLITE_NOMEM)
                throw Failure("out of memory while reading the file");
            // A page copied over another gives its rows twice and out of order: the first copy
            // of each key is kept, and the rows are put in key order at the end.
            if (!m_seen.insert(p.key).second) {
                ++repeated;
                continue;
            }
            m_highest = std::max(m_highest, p.key);
            rows.push_back(std::move(p));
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
    std::size_t m_columns;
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
    // A damaged entry of the schema (another table's, or a sync table's) hides only its own
    // table, not the others.
    exec(db.get(), "PRAGMA writable_schema=ON");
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

// The sync's tables (tools/sync_state.h) as read from the damaged file.
struct SyncSalvage {
    bool present = false;            // the file has them
    std::optional<Salvage> state;    // nullopt: the table cannot be read at all
    std::optional<Salvage> settings; // the same
};

SyncSalvage readSync(sqlite3 *db)
{
    SyncSalvage out;
    const std::string named = std::string("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND "
                                          "name IN ('") +
                              sync::StateTable + "', '" + sync::SettingsTable + "')";
    const Stmt st = tryPrepare(db, named.c_str());
    out.present = st && sqlite3_step(st.get()) == SQLITE_ROW;
    if (!out.present)
        return out;
    out.state =
        Salvage::of(db, sync::StateTable, "TBL_PERSON_ID", {"HREF", "ETAG", "UID", "CARD", "HASH"});
    if (out.state)
        out.state->run();
    out.settings = Salvage::of(db, sync::SettingsTable, "rowid", {"NAME", "VALUE"});
    if (out.settings)
        out.settings->run();
    return out;
}

struct SyncCopied {
    std::uint64_t stateKept = 0;
    std::uint64_t stateOfLost = 0;     // rows whose record was not saved
    std::uint64_t stateIncomplete = 0; // rows read without their address or hash, or twice
    std::uint64_t settingsKept = 0;
    bool tokenLeft = false;
};

// The sync's tables in the new file, as the sync creates them: the settings read, and the
// state of the records saved. A state row without its record would tell the next sync that
// the record was deleted here, and so delete its card on the server: the record lost to the
// damage is taken back from the server instead. The sync token is left out, so that the next
// sync lists the whole address book and finds those cards.
SyncCopied writeSync(sqlite3 *out, const std::string &target, const SyncSalvage &sync,
                     const std::vector<Row> &saved)
{
    SyncCopied copied;
    sync::Book book(out, target);
    book.createTables();
    if (sync.settings)
        for (const Row &r : sync.settings->rows) {
            if (!r.cols[0])
                continue;
            if (*r.cols[0] == "sync-token") {
                copied.tokenLeft = true;
                continue;
            }
            book.setSetting(*r.cols[0], r.cols[1].value_or(std::string()));
            ++copied.settingsKept;
        }
    if (!sync.state)
        return copied;
    std::unordered_set<Key> keys;
    for (const Row &p : saved)
        keys.insert(p.key);
    std::set<std::string> hrefs;
    for (const Row &r : sync.state->rows) {
        if (!keys.count(r.key)) {
            ++copied.stateOfLost;
            continue;
        }
        const auto text = [&](std::size_t c) { return r.cols[c].value_or(std::string()); };
        if (!r.cols[0] || !r.cols[4] || !hrefs.insert(*r.cols[0]).second) {
            ++copied.stateIncomplete;
            continue;
        }
        book.putState({r.key, text(0), text(1), text(2), text(3), text(4)});
        ++copied.stateKept;
    }
    return copied;
}

void reportSync(SyncSalvage &sync, const SyncCopied &copied, const std::vector<Row> &saved,
                Key highest)
{
    const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    const std::uint64_t unreadable = sync.state ? sync.state->unreadable : 0;
    std::printf("  sync state: %llu rows kept, %llu dropped\n", n(copied.stateKept),
                n(copied.stateOfLost + copied.stateIncomplete + unreadable));
    if (copied.stateOfLost > 0)
        std::printf("  %llu of them belong to records not saved: the next sync takes those "
                    "records back from the server\n",
                    n(copied.stateOfLost));
    if (copied.stateIncomplete + unreadable > 0)
        std::printf("  %llu of them could be found but not read whole\n",
                    n(copied.stateIncomplete + unreadable));
    std::vector<std::pair<Key, Key>> damaged;
    if (sync.state)
        damaged = sync.state->damagedKeys;
    else
        damaged.emplace_back(2, highest); // the table cannot be read at all
    for (auto [first, last] : damaged) {
        first = std::max<Key>(first, 2); // key 1 is never synced
        last = std::min(last, highest);
        if (last < first)
            continue;
        const auto byKey = [](const Row &r, Key k) { return r.key < k; };
        const auto from = std::lower_bound(saved.begin(), saved.end(), first, byKey);
        const auto to = std::lower_bound(from, saved.end(), last + 1, byKey);
        std::printf("  the sync state of keys %lld to %lld lies in a damaged part of the file "
                    "(%llu records saved there): the next sync may find those records twice, "
                    "here and on the server\n",
                    static_cast<long long>(first), static_cast<long long>(last),
                    n(static_cast<std::uint64_t>(to - from)));
    }
    std::printf("  sync settings: %llu kept", n(copied.settingsKept));
    if (!sync.settings || !sync.settings->damagedKeys.empty() || sync.settings->unreadable > 0)
        std::printf("; some could not be read: the next sync may need --url and --user again");
    std::printf("\n");
    if (copied.tokenLeft)
        std::printf("  the next sync lists the whole address book once\n");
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
    std::optional<Salvage> people = Salvage::of(db.get(), "TBL_PERSON", "TBL_PERSON_ID",
                                                {"TXT0", "TXT1", "TXT2", "TXT3", "TXT4"});
    if (!people)
        throw Failure(std::string("the table TBL_PERSON cannot be found in what is left of the "
                                  "file (") +
                      sqlite3_errmsg(db.get()) + "); nothing can be saved");
    people->run();
    const std::vector<Row> &saved = people->rows;
    SyncSalvage sync = readSync(db.get());
    Key counter = 0;
    {
        const Stmt st =
            tryPrepare(db.get(), "SELECT seq FROM sqlite_sequence WHERE name = 'TBL_PERSON'");
        if (st && sqlite3_step(st.get()) == SQLITE_ROW)
            counter = sqlite3_column_int64(st.get(), 0);
    }
    db.reset();
    // The sync names its own cards by key: a key of a lost record is not given again either.
    if (sync.state && !sync.state->rows.empty())
        counter = std::max(counter, sync.state->rows.back().key);

    NewFile file(target);
    SyncCopied copied;
    {
        Db out = createPhoneBook(file);
        store::Transaction tx(out.get(), QStringLiteral("write the new phone book"),
                              QString::fromStdString(target));
        Stmt insert = prepare(out.get(), "INSERT INTO TBL_PERSON(TBL_PERSON_ID, TXT0, TXT1, TXT2, "
                                         "TXT3, TXT4) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
        for (const Row &p : saved) {
            sqlite3_bind_int64(insert.get(), 1, p.key);
            for (int c = 0; c < vocab::TextColumnCount; ++c) {
                // An empty text is saved as Null, as the phone book writes it.
                const std::optional<std::string> &t = p.cols[static_cast<std::size_t>(c)];
                if (t && !t->empty())
                    sqlite3_bind_text(insert.get(), c + 2, t->data(), static_cast<int>(t->size()),
                                      SQLITE_STATIC);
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
        if (sync.present)
            copied = writeSync(out.get(), target, sync, saved);
        tx.commit();
        closeNewPhoneBook(std::move(out), target);
    }
    file.commit();

    // The records of a damaged part are counted by its keys: keys are given in order of
    // entry, so a part holds at most one record per key (fewer where records were deleted).
    const Key highest = std::max(counter, saved.empty() ? Key(0) : saved.back().key);
    std::uint64_t inDamage = 0;
    for (auto &[first, last] : people->damagedKeys) {
        first = std::max<Key>(first, 1);
        last = std::min(last, highest);
        if (last >= first)
            inDamage += std::uint64_t(last - first + 1);
    }
    std::printf("%s: saved %zu record%s into %s; %llu could not be read\n", path.c_str(),
                saved.size(), saved.size() == 1 ? "" : "s", target.c_str(),
                static_cast<unsigned long long>(people->unreadable + inDamage));
    for (const auto &[first, last] : people->damagedKeys)
        if (last >= first)
            std::printf("  keys %lld to %lld lie in a damaged part of the file: the records "
                        "there could not be read\n",
                        static_cast<long long>(first), static_cast<long long>(last));
    if (people->unreadable > 0)
        std::printf("  %llu record%s could be found but not read\n",
                    static_cast<unsigned long long>(people->unreadable),
                    people->unreadable == 1 ? "" : "s");
    std::uint64_t saved1 = 0;
    for (const Row &p : saved)
        saved1 += p.key >= 1 && p.key <= highest;
    const std::uint64_t span = highest > 0 ? std::uint64_t(highest) : 0;
    if (span > saved1 + inDamage)
        std::printf("  %llu keys up to %lld have no record: deleted before, or lost where the "
                    "file is damaged\n",
                    static_cast<unsigned long long>(span - saved1 - inDamage),
                    static_cast<long long>(highest));
    if (people->repeated > 0)
        std::printf("  %llu rows repeated keys already saved (a copied part of the file) and "
                    "were left out\n",
                    static_cast<unsigned long long>(people->repeated));
    if (sync.present)
        reportSync(sync, copied, saved, highest);
    std::printf("the file itself is kept as it was; check the new one with: "
                "zorvek-phonebook-db check \"%s\"\n",
                target.c_str());
    return 0;
}

} // namespace tool
