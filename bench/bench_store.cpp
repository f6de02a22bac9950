// The store side by side with plain SQLite and plain scans, on files of sample persons:
// opening, contains-filter, sort, moves and bookmarks, memory, and one durable write.
// Memory is the resident memory the set adds and, for the targets, the part of it that is
// the process's own (anonymous, without the shared pages of mapped files such as program code
// and ICU's collation tables), beyond the fixed part of an open set over an empty table.
// Prints figures and ratios; the targets are in the last column, a missed one marked MISSED,
// and the count of missed targets last.

#include "bench_sample.h"
#include "bench_targets.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace bench;

// Resident anonymous memory (RssAnon): what the process holds of its own, without the
// shared, clean pages of files it maps (program code, ICU's collation tables).
double anonMb()
{
    double kb = 0;
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "RssAnon: %lf kB", &kb) == 1)
                break;
        std::fclose(f);
    }
    return kb * 1024 / 1e6;
}

// Takes the second number of statm, the pages resident in RAM, times the page size, in millions of
// bytes: 25,600 pages of 4,096 bytes give 104.9. A file that cannot be opened or parsed gives 0,
// not an error.
double residentMb()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

// The floor for opening: a step loop that touches every byte of every column.
struct RawRead {
    double ms = 0;
    // Bytes of the five TXT columns as UTF-8, keys not counted; benchSize divides the memory
    // figures by this.
    std::uint64_t textBytes = 0;
    std::uint64_t rows = 0;
};

// The time covers opening the file, preparing, stepping through all rows and closing again.
RawRead rawRead(const QString &path)
{
    RawRead out;
    const auto t0 = Clock::now();
    DbPtr db = openFile(path);
    StmtPtr st = prepare(db.get(), "SELECT TBL_PERSON_ID, TXT0, TXT1, TXT2, TXT3, TXT4 FROM "
                                   "TBL_PERSON ORDER BY TBL_PERSON_ID");
    // Unsigned, so that overflow over a million rows merely wraps.
    unsigned sum = 0;
    while (sqlite3_step(st.get()) == SQLITE_ROW) {
        sum += unsigned(sqlite3_column_int(st.get(), 0));
        for (int c = 1; c <= 5; ++c) {
            const auto *p = sqlite3_column_text(st.get(), c);
            if (!p)
                continue;
            // Asked for after sqlite3_column_text, so the count is that of the UTF-8 form just
            // returned. A NULL column has been skipped by then and adds nothing to textBytes.
            const int n = sqlite3_column_bytes(st.get(), c);
            for (int i = 0; i < n; ++i)
                sum += p[i];
            out.textBytes += std::uint64_t(n);
        }
        ++out.rows;
    }
    // The statement goes before the connection it belongs to, and both before the clock is read,
    // so that closing counts in the time.
    st.reset();
    db.reset();
    out.ms = msSince(t0);
    // Using the sum gives the byte loop a visible effect; without it the optimizer could drop the
    // loop and the floor would come out too low.
    if (sum == 0x12345678)
        std::puts("");
    return out;
}

// The floor for the filter: one column in one buffer, memmem per row, case-sensitive.
struct PlainColumn {
    std::string text;
    // Offsets into text, one per row and one more for the end: "Ann", a NULL and "Bob" give 0, 3,
    // 3, 6. Row r is the span from start[r] to start[r + 1], empty for a NULL. The offsets have 32
    // bits, so the column must stay below 4 GiB.
    std::vector<std::uint32_t> start;
    explicit PlainColumn(const store::Recordset &rs)
    {
        for (const auto mark : rs.VisibleBookmarks()) {
            start.push_back(std::uint32_t(text.size()));
            if (const auto v = rs.Utf8Of(mark, 0))
                text.append(*v);
        }
        start.push_back(std::uint32_t(text.size()));
    }
    // Counts capacity, not size, since the spare room is allocated too; benchSize takes this off
    // the memory it charges to the record set.
    double bytes() const { return double(text.capacity() + start.capacity() * 4); }
    std::size_t scan(const std::string &needle) const
    {
        std::size_t hits = 0;
        // Each row is searched within its own span, so a match cannot run from the end of one name
        // into the next. A row counts once, however often the needle occurs in it.
        for (std::size_t r = 0; r + 1 < start.size(); ++r)
            if (memmem(text.data() + start[r], start[r + 1] - start[r], needle.data(),
                       needle.size()))
                ++hits;
        return hits;
    }
};

// One durable single-row write with plain SQLite (rollback journal, the handle's setting).
double rawUpdate(sqlite3 *db, sqlite3_stmt *st, int key, int n)
{
    // The clock runs from taking the write lock to the end of the commit, where the durable part
    // of the cost lies.
    const auto t0 = Clock::now();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    const std::string text = "555 " + std::to_string(n);
    sqlite3_bind_text(st, 1, text.data(), int(text.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 2, key);
    if (sqlite3_step(st) != SQLITE_DONE)
        die("raw update failed");
    sqlite3_reset(st);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        die("raw commit failed");
    return msSince(t0);
}

// One line of figures. With a floor the target is on the ratio, else on the figure itself;
// `limit` 0 sets none. A missed target is marked.
void row(const char *what, double mine, double floor, const char *unit, const char *target,
         double limit = 0)
{
    const double judged = floor > 0 ? mine / floor : mine;
    const char *mark = bench::targets.mark(limit <= 0 || judged <= limit);
    if (floor > 0)
        std::printf("  %-44s %10.3f %-3s %10.3f %-3s %7.2f   %s%s\n", what, mine, unit, floor, unit,
                    mine / floor, target, mark);
    else
        std::printf("  %-44s %10.3f %-3s %14s %7s   %s%s\n", what, mine, unit, "", "", target,
                    mark);
}

// The floor for sorting by name: the case-folded UTF-8 of every full name (made beforehand)
// put in order by strcmp, equal names by entry, on one thread.
double foldedStrcmpSort(const store::Recordset &rs)
{
    std::string text;
    std::vector<std::uint32_t> start;
    for (const auto mark : rs.VisibleBookmarks()) {
        start.push_back(std::uint32_t(text.size()));
        if (const auto v = rs.Utf8Of(mark, 0))
            text += QString::fromUtf8(v->data(), qsizetype(v->size())).toCaseFolded().toStdString();
        text.push_back('\0');
    }
    std::vector<std::uint32_t> order(start.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const char *t = text.data();
    const auto t0 = Clock::now();
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (const int c = std::strcmp(t + start[a], t + start[b]))
            return c < 0;
        return a < b;
    });
    const double ms = msSince(t0);
    if (order[0] == 0x7fffffff)
        std::puts("");
    return ms;
}

struct Fixed {
    double resident = 0;
    double anon = 0;
};

void benchSize(const QString &dir, std::uint64_t count, int runs, const Fixed &fixed)
{
    const QString path = dir + QStringLiteral("/bench%1.mdb").arg(count);
    auto t0 = Clock::now();
    makeFile(path, count);
    std::printf("\n%llu sample persons (file made in %.0f ms)\n",
                static_cast<unsigned long long>(count), msSince(t0));
    std::printf("  %-44s %14s %14s %7s   %s\n", "", "store", "floor", "ratio", "target");

    // Memory first, on a quiet heap.
    malloc_trim(0);
    const double before = residentMb();
    RawRead raw = rawRead(path);
    malloc_trim(0);
    const double afterRaw = residentMb();
    const double anonAfterRaw = anonMb();
    auto book = std::make_unique<Opened>(path);
    malloc_trim(0);
    const double afterOpen = residentMb();
    const double added = afterOpen - afterRaw;
    const double addedAnon = anonMb() - anonAfterRaw;
    (void)before;

    // Opening, interleaved with the floor.
    std::vector<double> mine, floor;
    for (int i = 0; i < runs; ++i) {
        floor.push_back(rawRead(path).ms);
        t0 = Clock::now();
        Opened again(path);
        mine.push_back(msSince(t0));
    }
    row("open (connection + whole table)", median(mine), median(floor), "ms", "<= 1.5", 1.5);

    auto &rs = book->rs;
    const PlainColumn plain(rs);
    // A rare text: the middle of one person's name; a common one; a non-ASCII one.
    std::string rareName;
    {
        const auto marks = rs.VisibleBookmarks();
        for (std::size_t i = marks.size() / 2; i < marks.size() && rareName.size() < 12; ++i)
            if (const auto v = rs.Utf8Of(marks[i], 0))
                rareName = std::string(*v);
    }
    struct Case {
        const char *what;
        std::string text;
    };
    const Case cases[] = {{"Filter TXT0 contains, common (\"an\")", "an"},
                          {"Filter TXT0 contains, rare (a full name)", rareName},
                          {"Filter TXT0 contains, non-ASCII (\"ä\")", "ä"}};
    t0 = Clock::now();
    rs.SetFilter(QStringLiteral("TXT0 LIKE '%zzzz%'"));
    const double firstFilter = msSince(t0);
    for (const Case &c : cases) {
        QString quoted = QString::fromStdString(c.text);
        quoted.replace(QStringLiteral("'"), QStringLiteral("''"));
        const QString criterion = QStringLiteral("TXT0 LIKE '%") + quoted + QStringLiteral("%'");
        mine.clear();
        floor.clear();
        std::size_t hits = 0, plainHits = 0;
        for (int i = 0; i < runs; ++i) {
            t0 = Clock::now();
            plainHits = plain.scan(c.text);
            floor.push_back(msSince(t0));
            t0 = Clock::now();
            rs.SetFilter(criterion);
            mine.push_back(msSince(t0));
            hits = std::size_t(rs.RecordCount());
        }
        row(c.what, median(mine), median(floor), "ms", "<= 3", 3);
        std::printf("      (%zu matches ignoring case, %zu case-sensitive)\n", hits, plainHits);
    }
    row("  first Filter on TXT0 (builds the folded copy)", firstFilter, 0, "ms", "");
    rs.ClearFilter();

    mine.clear();
    floor.clear();
    std::vector<double> back;
    for (int i = 0; i < runs; ++i) {
        floor.push_back(foldedStrcmpSort(rs));
        t0 = Clock::now();
        rs.SetSort(QStringLiteral("TXT0"));
        mine.push_back(msSince(t0));
        t0 = Clock::now();
        rs.SetSort(QString());
        back.push_back(msSince(t0));
    }
    row("Sort \"TXT0\" (floor: folded strcmp, 1 thread)", median(mine), median(floor), "ms",
        "<= 1.2", 1.2);
    row("Sort \"\" (back to order of entry)", median(back), 0, "ms", "<= 5 ms", 5);

    // What the set holds with a filter on one column and the sort by name in force (the
    // bench's own plain column left out).
    rs.SetFilter(QStringLiteral("TXT0 LIKE '%an%'"));
    rs.SetSort(QStringLiteral("TXT0"));
    malloc_trim(0);
    const double used = residentMb() - afterRaw - plain.bytes() / 1e6;
    const double usedAnon = anonMb() - anonAfterRaw - plain.bytes() / 1e6;
    rs.ClearFilter();
    t0 = Clock::now();
    std::size_t moves = 0;
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext())
        ++moves;
    const double moveNs = msSince(t0) * 1e6 / double(moves);
    row("MoveNext over all (sorted), per move", moveNs / 1000, 0, "us", "<= 1 us", 1);

    const auto marks = rs.VisibleBookmarks();
    std::mt19937 gen(7);
    std::vector<store::RecordBookmark> pick(200000);
    for (auto &m : pick)
        m = marks[gen() % marks.size()];
    t0 = Clock::now();
    long sum = 0;
    for (const auto m : pick) {
        rs.SetBookmark(m);
        sum += rs.AbsolutePosition();
    }
    const double setNs = msSince(t0) * 1e6 / double(pick.size());
    row("Bookmark set (+ AbsolutePosition), per set", setNs / 1000, 0, "us", "<= 1 us", 1);
    if (sum == 42)
        std::puts("");

    const double text = double(raw.textBytes) / 1e6;
    const auto memoryRow = [&](const char *what, double mb, const char *target, double limit) {
        std::printf("  %-44s %10.1f MB %10.1f MB %7.2f   %s%s\n", what, mb, text, mb / text, target,
                    bench::targets.mark(limit <= 0 || mb / text <= limit));
    };
    memoryRow("resident memory added by the open set / text", added, "", 0);
    memoryRow("  its own (anonymous) beyond the fixed part", addedAnon - fixed.anon, "<= 1.2", 1.2);
    memoryRow("  with Filter TXT0 and Sort TXT0 in force", used, "", 0);
    memoryRow("  its own then, beyond the fixed part", usedAnon - fixed.anon, "<= 1.5", 1.5);

    // One durable Update against the same write in plain SQLite at the store's setting
    // (synchronous EXTRA: the folder is synced after the journal is removed), interleaved;
    // and what that folder sync costs against FULL.
    const auto openRaw = [&](const char *synchronous) {
        DbPtr db = openFile(path);
        sqlite3_exec(db.get(), synchronous, nullptr, nullptr, nullptr);
        sqlite3_busy_timeout(db.get(), 2000);
        return db;
    };
    const DbPtr db = openRaw("PRAGMA synchronous=EXTRA");
    const DbPtr full = openRaw("PRAGMA synchronous=FULL");
    const char *update = "UPDATE TBL_PERSON SET TXT1 = ?1 WHERE TBL_PERSON_ID = ?2";
    const StmtPtr st = prepare(db.get(), update);
    const StmtPtr fullSt = prepare(full.get(), update);
    rs.SetSort(QString());
    rs.MoveLast();
    const int key = rs.Value(QStringLiteral("TBL_PERSON_ID")).toInt();
    mine.clear();
    floor.clear();
    std::vector<double> fullFloor;
    for (int i = 0; i < 40; ++i) {
        floor.push_back(rawUpdate(db.get(), st.get(), key - 1, i));
        fullFloor.push_back(rawUpdate(full.get(), fullSt.get(), key - 2, i));
        rs.SetValue(QStringLiteral("TXT1"), QStringLiteral("555 %1").arg(i));
        t0 = Clock::now();
        rs.Update();
        mine.push_back(msSince(t0));
    }
    row("Update of one record (durable, EXTRA)", median(mine), median(floor), "ms", "<= 1.2", 1.2);
    row("  plain SQLite: EXTRA against FULL", median(floor), median(fullFloor), "ms", "");
    std::printf("      (the folder sync adds %.3f ms to a save)\n",
                median(floor) - median(fullFloor));
}

} // namespace

int main(int argc, char **argv)
{
    // Sorting follows the system locale; measure an English collation unless told otherwise.
    if (qEnvironmentVariableIsEmpty("LC_ALL"))
        qputenv("LC_ALL", "en_US.UTF-8");
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        die("no temporary folder");
    std::vector<std::uint64_t> sizes = {100000, 1000000};
    if (argc > 1)
        sizes = {std::uint64_t(std::strtoull(argv[1], nullptr, 10))};
    std::printf("The phone book store against plain SQLite and plain scans (medians; locale %s)\n",
                qPrintable(QLocale::system().name()));

    // The fixed part: what an open record set over an empty table adds.
    Fixed fixed;
    {
        const QString empty = dir.filePath(QStringLiteral("empty.mdb"));
        makeFile(empty, 0);
        malloc_trim(0);
        const double before = residentMb(), beforeAnon = anonMb();
        Opened book(empty);
        malloc_trim(0);
        fixed = {residentMb() - before, anonMb() - beforeAnon};
        std::printf("fixed part of an open record set (empty table): %.2f MB, %.2f MB its own\n",
                    fixed.resident, fixed.anon);
    }
    for (const auto n : sizes)
        benchSize(dir.path(), n, 5, fixed);
    std::printf("\n");
    return bench::targets.finish();
}
