// The companion tool against the sqlite3 command-line program, on 1,000,000 sample records:
//   export --format csv   ÷  sqlite3 -csv of the same five columns in the same order
//   import of that CSV    ÷  sqlite3 .import of it into a table of the same five text columns
//   import of the same records as vCard 4.0 (export --format vcard)  ÷  the same .import
// Both sides run as processes, output to a file, the database in the OS cache; medians.
// Usage: bench_tool [RECORDS] [RUNS]   (the tool is looked for beside this program)

#include "bench_common.h"
#include "bench_targets.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using bench::median;

std::string g_dir;
std::string g_tool;

std::string quoted(const std::string &s)
{
    std::string out = "'";
    for (const char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

double runTimed(const std::string &command)
{
    const auto start = bench::Clock::now();
    const int rc = std::system(command.c_str());
    const double ms = bench::msSince(start);
    if (rc != 0) {
        std::fprintf(stderr, "failed (%d): %s\n", rc, command.c_str());
        std::exit(1);
    }
    return ms;
}

std::string path(const char *name)
{
    return g_dir + "/" + name;
}

long long fileSize(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

} // namespace

int main(int argc, char **argv)
{
    const long records = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 1;
    std::string here(self);
    here.resize(here.rfind('/'));
    g_tool = here + "/zorvek-phonebook-db";
    if (access(g_tool.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "bench_tool: build zorvek-phonebook-db first (%s)\n", g_tool.c_str());
        return 1;
    }
    char templ[] = "/tmp/bench_tool.XXXXXX";
    if (!mkdtemp(templ))
        return 1;
    g_dir = templ;
    const std::string tool = quoted(g_tool);
    const std::string db = path("people.mdb");

    // The database: key 1 and records - 1 sample persons.
    const double initMs =
        runTimed(tool + " init --sample " + std::to_string(records - 1) + " " + quoted(db));
    std::printf("records: %ld, database %lld bytes, init --sample: %.0f ms\n", records,
                fileSize(db), initMs);
    runTimed("cat " + quoted(db) + " > /dev/null"); // into the OS cache

    // Export.
    const std::string ours = path("ours.csv");
    const std::string theirs = path("sqlite3.csv");
    std::vector<double> exportOurs, exportTheirs;
    for (int i = 0; i < runs; ++i) {
        exportOurs.push_back(
            runTimed(tool + " export --format csv " + quoted(db) + " > " + quoted(ours)));
        exportTheirs.push_back(runTimed(
            "sqlite3 -csv -header " + quoted(db) +
            " 'SELECT TXT0 AS \"Full Name\", TXT1 AS Phone, TXT2 AS EMail, TXT3 AS Address, "
            "TXT4 AS Description FROM TBL_PERSON ORDER BY TBL_PERSON_ID' > " +
            quoted(theirs)));
    }
    std::printf("export csv: tool %.0f ms (%lld bytes), sqlite3 -csv %.0f ms (%lld bytes)\n",
                median(exportOurs), fileSize(ours), median(exportTheirs), fileSize(theirs));

    // Import of our CSV into a fresh database.
    std::vector<double> importOurs, importTheirs;
    for (int i = 0; i < runs; ++i) {
        const std::string a = path("import-tool.mdb");
        const std::string b = path("import-sqlite3.mdb");
        std::remove(a.c_str());
        std::remove(b.c_str());
        runTimed(tool + " init " + quoted(a));
        runTimed("sqlite3 " + quoted(b) +
                 " 'CREATE TABLE T(TXT0 TEXT, TXT1 TEXT, TXT2 TEXT, TXT3 TEXT, TXT4 TEXT)'");
        importOurs.push_back(runTimed(tool + " import --format csv " + quoted(ours) + " " +
                                      quoted(a) + " 2> /dev/null"));
        importTheirs.push_back(
            runTimed("sqlite3 " + quoted(b) + " '.import --csv --skip 1 " + ours + " T'"));
    }
    std::printf("import csv: tool %.0f ms, sqlite3 .import %.0f ms\n", median(importOurs),
                median(importTheirs));

    // Import of the same records as vCards.
    const std::string cards = path("ours.vcf");
    runTimed(tool + " export --format vcard --output " + quoted(cards) + " " + quoted(db));
    std::vector<double> importCards;
    for (int i = 0; i < runs; ++i) {
        const std::string a = path("import-vcard.mdb");
        std::remove(a.c_str());
        runTimed(tool + " init " + quoted(a));
        importCards.push_back(
            runTimed(tool + " import " + quoted(cards) + " " + quoted(a) + " 2> /dev/null"));
    }
    std::printf("import vcard: tool %.0f ms (%lld bytes)\n", median(importCards), fileSize(cards));

    const double exportRatio = median(exportOurs) / median(exportTheirs);
    const double importRatio = median(importOurs) / median(importTheirs);
    const double cardsRatio = median(importCards) / median(importTheirs);
    std::printf("ratio export csv / sqlite3 -csv:   %.2f (target <= 1.5)%s\n", exportRatio,
                bench::targets.mark(exportRatio <= 1.5));
    std::printf("ratio import csv / sqlite3 .import: %.2f (target <= 1.5)%s\n", importRatio,
                bench::targets.mark(importRatio <= 1.5));
    std::printf("ratio import vcard / sqlite3 .import: %.2f (target <= 1.5)%s\n", cardsRatio,
                bench::targets.mark(cardsRatio <= 1.5));

    runTimed("rm -rf " + quoted(g_dir));
    return bench::targets.finish();
}
