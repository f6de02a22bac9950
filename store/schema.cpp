/*
 * Checks that an open database holds the person table in the form the store relies on, and throws
 * at the first requirement that is not met. It asks the schema what kind of object bears the name,
 * then walks the column list once to collect facts and judges them after the loop, so a key
 * problem is reported before a missing text column. Additional columns outside the primary key are
 * accepted, and the declared types of the text columns are not examined.
 */
#include "store/schema.h"

#include "store/detail.h"

#include <array>

namespace store::schema {

void verify(sqlite3 *db, const QString &path)
{
    using namespace detail;
    const QString op = QStringLiteral("open the phone book");
    const QString advice = createAdvice(path);

    // SQLite matches table names without regard to case, but compares stored strings exactly
    // unless told otherwise, hence NOCASE. Views and indexes are listed here too, so the type is
    // checked next.
    StmtPtr kind = prepare(
        db, "SELECT type FROM sqlite_schema WHERE name = 'TBL_PERSON' COLLATE NOCASE", op, path);
    if (check(db, sqlite3_step(kind.get()), op, path) != SQLITE_ROW)
        throw Error(errc::TableMissing,
                    describe(op, path,
                             QStringLiteral("the file is a database but holds no "
                                            "table TBL_PERSON of persons")) +
                        advice);
    const auto *type = reinterpret_cast<const char *>(sqlite3_column_text(kind.get(), 0));
    if (!type || qstricmp(type, "table") != 0)
        throw Error(errc::BadSchema,
                    describe(op, path, QStringLiteral("TBL_PERSON is not a table")) + advice);
    // The string behind type belongs to this statement and is gone from here on.
    kind.reset();

    StmtPtr info = prepare(db, "PRAGMA table_info(TBL_PERSON)", op, path);
    bool keyOk = false;
    bool keyFound = false;
    int primaryKeys = 0;
    std::array<bool, TextColumnCount> text{};
    while (check(db, sqlite3_step(info.get()), op, path) == SQLITE_ROW) {
        const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(info.get(), 1));
        const auto *decl = reinterpret_cast<const char *>(sqlite3_column_text(info.get(), 2));
        // Zero for a column outside the primary key, else its place in the key counted from 1. A
        // key over two columns thus makes primaryKeys 2 and is refused below.
        const int pk = sqlite3_column_int(info.get(), 5);
        if (pk > 0)
            ++primaryKeys;
        if (!name)
            continue;
        if (qstricmp(name, KeyColumn) == 0) {
            keyFound = true;
            // Only a sole key declared exactly INTEGER is SQLite's rowid itself, which is what
            // sqlite3_last_insert_rowid returns after an insert; INT would make an ordinary
            // column.
            keyOk = pk == 1 && decl && qstricmp(decl, "INTEGER") == 0;
        }
        for (int i = 0; i < TextColumnCount; ++i)
            if (qstricmp(name, textColumnName(i).toLatin1().constData()) == 0)
                text[i] = true;
    }
    if (!keyFound)
        throw Error(errc::BadSchema,
                    describe(op, path,
                             QStringLiteral("the table TBL_PERSON has no key column "
                                            "TBL_PERSON_ID")) +
                        advice);
    if (!keyOk || primaryKeys != 1)
        throw Error(errc::BadSchema,
                    describe(op, path,
                             QStringLiteral("the key column TBL_PERSON_ID of the table "
                                            "TBL_PERSON is not an integer primary key")) +
                        advice);
    for (int i = 0; i < TextColumnCount; ++i)
        if (!text[i])
            throw Error(errc::BadSchema,
                        describe(op, path,
                                 QStringLiteral("the table TBL_PERSON has no column %1")
                                     .arg(textColumnName(i))) +
                            advice);
}

} // namespace store::schema
