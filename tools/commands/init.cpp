/*
 * Creates a new phone book holding the protected record and, with --sample, generated persons.
 * NewFile supplies a temporary name, createPhoneBook opens the database there, and one transaction
 * covers all rows. The handle must be closed before file.commit() moves the file to its final
 * name; on an earlier exception the NewFile destructor removes the temporary file.
 */
#include "common/vocabulary.h"
#include "sample/sample.h"
#include "tools/commands/cli.h"
#include "tools/commands/commands.h"
#include "tools/database/files.h"
#include "tools/database/phonebook_db.h"
#include "tools/report/progress.h"

#include <QString>

#include <charconv>

namespace tool {
namespace {

constexpr char help[] = R"(Usage: zorvek-phonebook-db init [--sample N] [PATH]

Creates a new phone book database: the table of persons and the author's own entry as
key 1, the protected record. PATH defaults to database.mdb beside this program. An existing
file is never overwritten; the new file is written under a temporary name and renamed into
place once complete, so a failure leaves nothing behind.

Options:
  --sample N   also add N fictional persons (the same N always gives the same persons)
  --help       show this text
)";

std::string toUtf8(const char16_t *text)
{
    return QString::fromUtf16(text).toStdString();
}

void insertAuthor(sqlite3 *db)
{
    using namespace vocab::author;
    // In column order, TXT0 to TXT4: name, phone, e-mail, address, description. Lines within a
    // field end in LF, as in imported records.
    const std::string fields[vocab::TextColumnCount] = {
        toUtf8(Name),
        toUtf8(Phone),
        toUtf8(EMails[0]),
        toUtf8(City) + "\n" + toUtf8(Country),
        "Also " + toUtf8(EMails[1]) + ", " + toUtf8(EMails[2]) + ", " + toUtf8(EMails[3]) +
            "\nHome page: " + toUtf8(HomePage),
    };
    // The key is parameter 6 so that parameters 1 to 5 line up with fields[0] to fields[4] in the
    // loop.
    Stmt stmt = prepare(db, "INSERT INTO TBL_PERSON(TBL_PERSON_ID, TXT0, TXT1, TXT2, TXT3, TXT4) "
                            "VALUES(?6, ?1, ?2, ?3, ?4, ?5)");
    sqlite3_bind_int(stmt.get(), 6, vocab::ProtectedKey);
    // The texts are bound without a copy; fields is declared before stmt and so outlives it.
    for (int i = 0; i < vocab::TextColumnCount; ++i)
        sqlite3_bind_text(stmt.get(), i + 1, fields[i].data(), static_cast<int>(fields[i].size()),
                          SQLITE_STATIC);
    if (sqlite3_step(stmt.get()) != SQLITE_DONE)
        sqliteFailure(db, "writing the protected record");
}

} // namespace

int runInit(const std::vector<std::string> &args)
{
    if (printHelpIfAsked(args, help))
        return 0;
    Arguments a(args, {"--sample"}, {});
    a.expectOperands(0, 1);
    std::uint64_t count = 0;
    if (const auto n = a.value("--sample")) {
        const char *end = n->data() + n->size();
        // The whole value must be used up: "12x" stops at the x, so ptr is not end. "-5" and
        // numbers too large for 64 bits are reported in ec. "--sample 0" acts like no option at
        // all.
        const auto [ptr, ec] = std::from_chars(n->data(), end, count);
        if (ec != std::errc() || ptr != end || n->empty())
            usageError("--sample needs a whole number of persons, not \"" + *n + "\"");
        if (count > 100'000'000)
            usageError("--sample: at most 100000000 persons");
    }
    const std::string path = a.operands().empty() ? defaultDatabasePath() : a.operands()[0];

    // Fails at once when the path is taken, before any work is done.
    NewFile file(path);
    {
        Db db = createPhoneBook(file);
        {
            // The inner scope ends the transaction before the handle it uses is handed over for
            // closing.
            store::Transaction tx(db.get(), QStringLiteral("write the new phone book"),
                                  QString::fromStdString(path));
            insertAuthor(db.get());
            if (count > 0) {
                Progress progress("init", count);
                try {
                    sample::append(db.get(), count,
                                   [&](std::uint64_t done) { progress.update(done); });
                } catch (const std::runtime_error &e) {
                    // Puts the path in front of the message. tx is then destroyed uncommitted.
                    throw Failure(path + ": " + e.what());
                }
            }
            tx.commit();
        }
        closeNewPhoneBook(std::move(db), path);
    }
    file.commit();
    return 0;
}

} // namespace tool
