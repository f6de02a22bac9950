/*
 * Decides from the file's status and its first 100 bytes whether a path can be handed to SQLite as
 * a phone book. inspectFile goes from existence and file type to content, header and size, and the
 * first check that fails gives the verdict. A file that passes keeps number 0 and an open
 * descriptor. checkPhoneBookFile throws the Error built by refusal for a nonzero number and
 * otherwise passes the descriptor on to its caller.
 */
#include "store/inspect.h"

#include "store/detail.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store {

using namespace detail;

namespace {

// Leaves `repairable` false and `fd` closed, so a refusal never hands out a descriptor.
Inspection verdict(FileKind kind, std::int32_t number, QString cause)
{
    Inspection v;
    v.kind = kind;
    v.number = number;
    v.cause = std::move(cause);
    return v;
}

// Each byte is widened before the shift, as a byte of 0x80 or more shifted by 24 would not fit a
// signed int. The bytes 00 00 01 02 give 258.
std::uint32_t bigEndian32(const unsigned char *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}

// Looks for a rollback journal or write-ahead log beside the file. An empty one holds nothing to
// replay and does not count.
bool hasJournal(const QString &path)
{
    for (const char *suffix : {"-journal", "-wal"}) {
        struct stat st {};
        if (::stat(QFile::encodeName(path + QLatin1String(suffix)).constData(), &st) == 0 &&
            st.st_size > 0)
            return true;
    }
    return false;
}

} // namespace

Inspection inspectFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        // Saved at once, because later calls may change errno before the message is built.
        const int err = errno;
        // ENOTDIR means that a part of the path before the last is not a folder, so the file
        // cannot exist either. A symbolic link to nothing also ends here, since stat follows
        // links.
        if (err == ENOENT || err == ENOTDIR)
            return verdict(FileKind::Missing, errc::FileMissing,
                           QStringLiteral("the file does not exist"));
        if (err == EACCES || err == EPERM)
            return verdict(
                FileKind::Unreadable, errc::AccessDenied,
                QStringLiteral("you may not read the file or its folder (permission denied)"));
        return verdict(FileKind::Unreadable, errc::AccessDenied,
                       QStringLiteral("the file cannot be reached (%1)")
                           .arg(QString::fromLocal8Bit(std::strerror(err))));
    }
    if (S_ISDIR(st.st_mode))
        return verdict(FileKind::NotAFile, errc::NotAFile,
                       QStringLiteral("it is a folder, not a file"));
    // Checked before opening, because opening a named pipe for reading would wait until a writer
    // appears.
    if (!S_ISREG(st.st_mode))
        return verdict(FileKind::NotAFile, errc::NotAFile,
                       QStringLiteral("it is not a regular file"));

    FileDescriptor fd(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        const int err = errno;
        if (err == EACCES || err == EPERM)
            return verdict(FileKind::Unreadable, errc::AccessDenied,
                           QStringLiteral("you may not read the file (permission denied)"));
        return verdict(FileKind::Unreadable, errc::AccessDenied,
                       QStringLiteral("the file cannot be opened (%1)")
                           .arg(QString::fromLocal8Bit(std::strerror(err))));
    }
    // The path may have come to name something else since stat. This looks at the opened file
    // itself and refreshes `st`, so the size checks below concern the same file that is read.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return verdict(FileKind::NotAFile, errc::NotAFile,
                       QStringLiteral("it is not a regular file"));
    if (st.st_size == 0)
        return verdict(FileKind::Empty, errc::EmptyFile,
                       QStringLiteral("the file is empty (0 bytes) and holds no phone book"));

    unsigned char header[100] = {};
    ssize_t got = -1;
    // A signal can interrupt the read before any byte arrives; it is then simply repeated. A short
    // file gives fewer than 100 bytes, which the checks on `got` allow for.
    do {
        got = ::pread(fd.get(), header, sizeof header, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        const int err = errno;
        if (err == EISDIR)
            return verdict(FileKind::NotAFile, errc::NotAFile,
                           QStringLiteral("it is a folder, not a file"));
        return verdict(FileKind::Unreadable, errc::ReadFailed,
                       QStringLiteral("the file could not be read (%1)")
                           .arg(QString::fromLocal8Bit(std::strerror(err))));
    }
    const auto has = [&](std::size_t at, const char *text) {
        const std::size_t n = std::strlen(text);
        return std::size_t(got) >= at + n && std::memcmp(header + at, text, n) == 0;
    };
    // The text starts at byte 4, so at least 19 bytes must have been read for a match.
    if (has(4, "Standard Jet DB") || has(4, "Standard ACE DB"))
        return verdict(
            FileKind::Jet, errc::JetFile,
            QStringLiteral("the file is an old Access/Jet database, a format this program no "
                           "longer reads. To convert it, run: %2 convert \"%1\"")
                .arg(path, toolCommand()));
    // The comparison covers 16 bytes, including the terminating zero.
    if (got < 16 || std::memcmp(header, SQLiteHeader, sizeof SQLiteHeader) != 0)
        return verdict(FileKind::Other, errc::NotADatabase,
                       QStringLiteral("the file is not a phone book database (its content is of an "
                                      "unknown kind)"));
    if (got < 100)
        return verdict(FileKind::SQLite, errc::Truncated,
                       QStringLiteral("the file is cut off: it ends inside the database header"));
    // The page size is stored in two bytes, where 65536 does not fit and is written as 1. The
    // bytes 10 00 give 4096. The test below accepts only powers of two: 4096 & 4095 is 0, while
    // 5000 & 4999 is not.
    const std::uint32_t rawPageSize = std::uint32_t(header[16]) << 8 | header[17];
    const std::uint64_t pageSize = rawPageSize == 1 ? 65536 : rawPageSize;
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
        return verdict(FileKind::SQLite, errc::NotADatabase,
                       QStringLiteral("the file is damaged: its database header is not valid"));
    // A journal left by a crash means SQLite will roll the file back to a sound state; its
    // size may be off until then, so the size checks below are SQLite's to make.
    Inspection sound;
    sound.kind = FileKind::SQLite;
    // From here `sound` owns the descriptor; a later cut-off verdict closes it when `sound` goes
    // out of scope.
    sound.fd = std::move(fd);
    if (hasJournal(path))
        return sound;
    // Held in 64 bits so that the product with the page size cannot wrap. The header's page count
    // is valid only if the change counter at 24 equals the copy at 92; otherwise only the
    // whole-page check below applies.
    const std::uint64_t pages = bigEndian32(header + 28);
    const bool pagesValid = pages != 0 && bigEndian32(header + 24) == bigEndian32(header + 92);
    // A cut-off file that still holds its first page (the table's description) has records
    // that check --repair can save.
    const auto cutOff = [&](QString cause) {
        Inspection v = verdict(FileKind::SQLite, errc::Truncated, std::move(cause));
        v.repairable = std::uint64_t(st.st_size) >= pageSize;
        return v;
    };
    // Catches a file cut exactly between pages: 10 pages of 4096 should be 40960 bytes, and 36864
    // is too short although it divides evenly. A file longer than the header says is not refused
    // here.
    if (pagesValid && std::uint64_t(st.st_size) < pages * pageSize)
        return cutOff(QStringLiteral("the file is cut off: it is %1 bytes long, its header says %2")
                          .arg(qint64(st.st_size))
                          .arg(qint64(pages * pageSize)));
    if (std::uint64_t(st.st_size) % pageSize != 0)
        return cutOff(QStringLiteral("the file is cut off: it ends inside a page of the database"));
    return sound;
}

// Expects an inspection with a nonzero number, which becomes the error's number. `repairable`
// chooses which advice follows the cause.
Error refusal(const Inspection &inspection, const QString &path)
{
    return Error(inspection.number,
                 describe(QStringLiteral("open the phone book"), path, inspection.cause) +
                     (inspection.repairable ? repairAdvice(path) : createAdvice(path)));
}

FileDescriptor checkPhoneBookFile(const QString &path)
{
    Inspection inspection = inspectFile(path);
    // The number decides, not the kind: a cut-off or damaged database is also of kind SQLite.
    if (inspection.number != 0)
        throw refusal(inspection, path);
    // The explicit move is needed because a member of a local is not moved implicitly and
    // FileDescriptor cannot be copied.
    return std::move(inspection.fd);
}

} // namespace store
