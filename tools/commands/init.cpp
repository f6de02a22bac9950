#include "common/vocabulary.h"
#include "sample/sample.h"
#include "store/person_insert.h"
#include "tools/commands/cli.h"
#include "tools/commands/commands.h"
#include "tools/database/files.h"
#include "tools/database/phonebook_db.h"
#include "tools/report/progress.h"

#include <QString>

#include <charconv>

namespace tool {
namespace {

std::string toUtf8(const char16_t *text)
{
    return QString::fromUtf16(text).toStdString();
}

void insertAuthor(sqlite3 *db)
{
    using namespace vocab::author;
    const std::string fields[vocab::TextColumnCount] = {
        toUtf8(Name),
        toUtf8(Phone),
        toUtf8(EMails[0]),
        toUtf8(City) + "\n" + toUtf8(Country),
        "Also " + toUtf8(EMails[1]) + ", " + toUtf8(EMails[2]) + ", " + toUtf8(EMails[3]) +
            "\nHome page: " + toUtf8(HomePage),
    };
    Stmt stmt = prepare(db, store::personInsertSql(true));
    store::PersonTexts texts;
    for (int i = 0; i < vocab::TextColumnCount; ++i)
        texts[std::size_t(i)] = fields[i];
    if (store::insertPerson(stmt.get(), texts, vocab::ProtectedKey) != SQLITE_DONE)
        sqliteFailure(db, "writing the protected record");
}

} // namespace

int runInit(const std::vector<std::string> &args)
{
    if (printHelpIfAsked(args, usage::command("init")))
        return 0;
    Arguments a(args, usage::command("init"));
    a.expectOperands(0, 1);
    std::uint64_t count = 0;
    if (const auto n = a.value("--sample")) {
        const char *end = n->data() + n->size();
        const auto [ptr, ec] = std::from_chars(n->data(), end, count);
        if (ec != std::errc() || ptr != end || n->empty())
            usageError("--sample needs a whole number of persons, not \"" + *n + "\"");
        if (count > 100'000'000)
            usageError("--sample: at most 100000000 persons");
    }
    const std::string path = a.operands().empty() ? defaultDatabasePath() : a.operands()[0];

    NewFile file(path);
    {
        Db db = createPhoneBook(file);
        {
            store::Transaction tx(db.get(), QStringLiteral("write the new phone book"),
                                  QString::fromStdString(path));
            insertAuthor(db.get());
            if (count > 0) {
                Progress progress("init", count);
                try {
                    sample::append(db.get(), count,
                                   [&](std::uint64_t done) { progress.update(done); });
                } catch (const std::runtime_error &e) {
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
