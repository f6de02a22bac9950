/*
 * Builds the store's error reports: an SQLite result code or an integrity finding becomes a plain
 * sentence, followed at start-up by the command that helps. Failures during work go through check
 * and throwSqlite, which join the plain cause with SQLite's own text. At start-up withCreateAdvice
 * takes such an error and picks one of three endings: locked, damaged, or make a new file. It
 * recognises finished reports by searching their text, so the wording of the advice and the shape
 * that describe gives are relied on here and must change together.
 */
#include "store/error.h"

#include "store/detail.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace store {

namespace detail {

QString describe(const QString &operation, const QString &path, const QString &cause,
                 const QString &sqliteText)
{
    // The three-argument arg replaces all places in one pass, so a path that itself contains "%1"
    // or "%3" stays as it is.
    QString text = QStringLiteral("Cannot %1 \"%2\": %3").arg(operation, path, cause);
    if (!sqliteText.isEmpty())
        text += QStringLiteral(" (SQLite: %1)").arg(sqliteText);
    // With an SQLite text the report ends in ")."; withCreateAdvice cuts exactly these two
    // characters to get the text back.
    return text + u'.';
}

QString plainCause(int extendedCode)
{
    // The low byte of an extended code is its primary code: SQLITE_IOERR_READ is 266, and 266 &
    // 0xff gives 10, SQLITE_IOERR. One case thus serves all variants of a code.
    switch (extendedCode & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("the file is locked by another program and stayed locked; close "
                              "the other program and try again");
    case SQLITE_READONLY:
        return QStringLiteral("the file or its folder cannot be written (read-only)");
    case SQLITE_CORRUPT:
        return QStringLiteral("the file is damaged");
    case SQLITE_NOTADB:
        return QStringLiteral("the file is not a phone book database or is damaged");
    case SQLITE_IOERR:
        return QStringLiteral("the file could not be read or written (input/output error)");
    case SQLITE_FULL:
        return QStringLiteral("the disk is full");
    case SQLITE_CANTOPEN:
        return QStringLiteral("the file or its journal could not be opened");
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return QStringLiteral("access was denied");
    case SQLITE_NOMEM:
        return QStringLiteral("there is not enough memory");
    case SQLITE_CONSTRAINT:
        return QStringLiteral("the change breaks a rule of the table");
    case SQLITE_TOOBIG:
        return QStringLiteral("a text is too long");
    case SQLITE_SCHEMA:
        return QStringLiteral("the table was changed by another program");
    default:
        return QStringLiteral("the database engine reported an error");
    }
}

void throwSqlite(sqlite3 *db, int rc, const QString &operation, const QString &path)
{
    // The connection knows the extended code, while rc may be only the primary one. If the
    // connection records no failure, rc is reported instead, so the error does not carry a success
    // code.
    int code = db ? sqlite3_extended_errcode(db) : rc;
    if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE)
        code = rc;
    const QString text = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    throw Error(code, describe(operation, path, plainCause(code), text));
}

StmtPtr prepare(sqlite3 *db, const char *sql, const QString &operation, const QString &path)
{
    sqlite3_stmt *st = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    // Owned before check can throw. When preparing fails SQLite sets st to null, so p is then
    // empty; a text with no statement in it passes check and also gives null.
    StmtPtr p(st);
    check(db, rc, operation, path);
    return p;
}

bool isLock(std::int32_t number)
{
    // The store's own numbers are negative; SQLite's result codes are not.
    const int primary = number & 0xff;
    // Masking alone would mistake a store number for a lock: -251 & 0xff is 5, the value of
    // SQLITE_BUSY. The sign test prevents that, while 261 (SQLITE_BUSY_RECOVERY) still counts.
    return number > 0 && (primary == SQLITE_BUSY || primary == SQLITE_LOCKED);
}

namespace {
// Whether `found`, the tool's name as PATH finds it, runs the tool beside the program: the
// install's launcher (PREFIX/bin/, which runs PREFIX/lib/zorvek-phonebook/), or that tool
// itself.
bool runsToolBeside(const QString &found, const QString &beside)
{
    const QString besideReal = QFileInfo(beside).canonicalFilePath();
    const QFileInfo foundReal(QFileInfo(found).canonicalFilePath());
    // A canonical path is empty when the file does not exist; two missing files would otherwise
    // compare as equal.
    if (besideReal.isEmpty() || foundReal.filePath().isEmpty())
        return false;
    // Symbolic links are resolved on both sides, so a link on PATH to the tool matches here.
    if (foundReal.filePath() == besideReal)
        return true;
    // The launcher is not read, only its place is judged: PREFIX/bin/x leads to
    // PREFIX/lib/zorvek-phonebook/x. If nothing is there the result is empty and cannot equal
    // besideReal.
    const QString launched =
        QFileInfo(foundReal.dir().filePath(QStringLiteral("../lib/zorvek-phonebook/") +
                                           foundReal.fileName()))
            .canonicalFilePath();
    return launched == besideReal;
}
} // namespace

QString toolCommand()
{
    static const QString Tool = QStringLiteral("zorvek-phonebook-db");
    // The running program's own file, not QCoreApplication's copy of it: this runs on the
    // thread that opens the store while the application object is being made.
    const QString folder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    const QString beside = QDir(folder).filePath(Tool);
    // The bare name where the user can type it and reach this program's tool; else the path.
    const QString found = QStandardPaths::findExecutable(Tool);
    // When PATH finds a different tool and the one beside the program is executable, the full path
    // is given, so that the printed command does not run the other. The path is also the answer
    // when neither is found.
    if (!found.isEmpty() && (runsToolBeside(found, beside) || !QFileInfo(beside).isExecutable()))
        return Tool;
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+-]+$"));
    return plain.match(beside).hasMatch() ? beside : u'"' + beside + u'"';
}

QString createAdvice(const QString &path)
{
    if (QFileInfo::exists(path))
        return QStringLiteral(" To start a new phone book instead, move it aside and run: "
                              "%2 init \"%1\".")
            .arg(path, toolCommand());
    return QStringLiteral(" To create a new phone book, run: %2 init \"%1\".")
        .arg(path, toolCommand());
}

namespace {
QString lockedAdvice(const QString &path)
{
    // The numbers choose the arguments, not their order in the text: %1 is the path, %2 the
    // command.
    return QStringLiteral(" Close the other program and start this program again; to start a "
                          "new phone book instead, move the file aside and run: "
                          "%2 init \"%1\".")
        .arg(path, toolCommand());
}
} // namespace

Error lockedOpenError(std::int32_t code, const QString &path)
{
    // No connection is at hand, so SQLite's general text for the code is used.
    return Error(code, describe(QStringLiteral("open the phone book"), path,
                                QStringLiteral("the file is locked by another program"),
                                QString::fromUtf8(sqlite3_errstr(code))) +
                           lockedAdvice(path));
}

QString repairAdvice(const QString &path)
{
    // The words "check --repair" mark a report as complete for withCreateAdvice.
    return QStringLiteral(" The file was left as it is. To save the records that can still be "
                          "read, run: %2 check --repair \"%1\". It writes them into a repaired "
                          "copy beside the file, named in its output, and keeps the damaged file "
                          "as it is.")
        .arg(path, toolCommand());
}

Error damagedError(const QString &path, const QString &what, const QString &sqliteText)
{
    return Error(SQLITE_CORRUPT,
                 describe(QStringLiteral("open the phone book"), path,
                          QStringLiteral("the file is damaged: ") + what, sqliteText) +
                     repairAdvice(path));
}

QString damageInPlainWords(const QString &finding)
{
    static const struct {
        const char *sign;
        const char *words;
    } kinds[] = {
        {"out of order", "its records are out of the order of their keys, so a part of the file "
                         "was written over"},
        {"reference to page", "a part of the file is used twice, so some records are doubled "
                              "and others lost"},
        {"never used", "a part of the file is lost, so some records may be missing"},
        {"NULL value in", "some records lack values they must have"},
        {"non-unique entry", "some records are doubled"},
        {"missing from index", "the file's index does not match its records"},
    };
    // The first sign found wins, so the order of the table matters when a finding contains
    // several.
    for (const auto &kind : kinds)
        if (finding.contains(QLatin1String(kind.sign), Qt::CaseInsensitive))
            return QLatin1String(kind.words);
    return QStringLiteral("its pages do not fit together, so some records may be missing, "
                          "doubled or wrong");
}

Error withCreateAdvice(const Error &e, const QString &path)
{
    // Locks come first and the old description is dropped, so a second pass builds the same report
    // again instead of adding to it.
    if (isLock(e.number()))
        return lockedOpenError(e.number(), path);
    if ((e.number() & 0xff) == SQLITE_CORRUPT) {
        if (e.description().contains(QLatin1String("check --repair")))
            return e;
        // The mark is 9 characters long, hence at + 9 below. From "... (SQLite: database disk
        // image is malformed)." the text "database disk image is malformed" remains; it matches no
        // sign, so damageInPlainWords gives its general sentence.
        const qsizetype at = e.description().indexOf(QLatin1String("(SQLite: "));
        if (at < 0) // the store's own finding, in plain words already
            return Error(e.number(), e.description() + repairAdvice(path));
        // SQLite met the damage itself (while reading): the same report, its text kept.
        const QString text = e.description().mid(at + 9).chopped(2); // without ")."
        return damagedError(path, damageInPlainWords(text), text);
    }
    // Two spellings, because toolCommand may put the path in quotes, and the closing quote then
    // stands between the name and "init".
    if (e.description().contains(QLatin1String("zorvek-phonebook-db init")) ||
        e.description().contains(QLatin1String("zorvek-phonebook-db\" init")))
        return e;
    return Error(e.number(), e.description() + createAdvice(path));
}

} // namespace detail
} // namespace store
