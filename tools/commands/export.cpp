/*
 * Streams the records of a phone book as CSV or vCard to standard output or into a file. runExport
 * settles format and destination, then opens the database and refuses a damaged one before it
 * creates an Output, so FILE is untouched in that case. Rows collect in one buffer that
 * Output::write empties whenever it is nearly full, so memory use does not grow with the number of
 * records. Output::finish must come last: it alone puts the new file in place, and an exception
 * before it discards the temporary one.
 */
#include "tools/commands/cli.h"
#include "tools/commands/commands.h"
#include "tools/database/files.h"
#include "tools/database/phonebook_db.h"
#include "tools/database/soundness.h"
#include "tools/formats/csv.h"
#include "tools/formats/vcard.h"
#include "tools/report/progress.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tool {
namespace {

constexpr char help[] =
    R"(Usage: zorvek-phonebook-db export [--format csv|vcard|vcard3] [--output FILE] [DB]

Writes every record of the database DB (default: database.mdb beside this program) in order
of entry, to FILE or to standard output. Reads only; works while the phone book is open.

  csv    RFC 4180, UTF-8, CRLF line ends, the header
         Full Name,Phone,EMail,Address,Description
         fields with commas, quotes, line breaks or outer blanks quoted; Null as an empty field
  vcard  vCard 4.0 (RFC 6350), UTF-8, folded lines: FN, TEL, EMAIL, the whole address as the
         LABEL of ADR (and as its street part), the description as NOTE; a semicolon is
         escaped only in ADR
  vcard3 vCard 3.0 (RFC 2426), for programs that read nothing newer: FN and N, TEL, EMAIL,
         the whole address as the street part of ADR and as LABEL, NOTE

Options:
  --format F     csv, vcard or vcard3 (default: vcard when FILE ends in .vcf or .vcard,
                 else csv)
  --output FILE  write to FILE, replacing it in one step once complete (default: stdout)
  --help         show this text
)";

// Where the export goes: standard output, or a temporary file renamed over FILE at the end.
class Output {
public:
    explicit Output(const std::optional<std::string> &path)
    {
        // "-" means the same as no path. m_file then stays empty, and that is how finish and the
        // destructor recognise standard output.
        if (!path || *path == "-") {
            m_fd = STDOUT_FILENO;
            return;
        }
        m_final = *path;
        struct stat st;
        // Renaming over a device or directory would replace it or fail late. A path that does not
        // exist yet makes stat fail and is accepted.
        if (stat(m_final.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            throw Failure(m_final + ": not a regular file");
        m_file.emplace(m_final, true);
        // There is no O_CREAT, because NewFile has to have made the temporary file already. If
        // this throws, ~Output does not run, but m_file is still destroyed.
        m_fd = ::open(m_file->tempPath().c_str(), O_WRONLY | O_CLOEXEC);
        if (m_fd < 0)
            throw Failure(m_final + ": cannot create the file: " + std::strerror(errno));
    }
    ~Output()
    {
        // Standard output is not ours to close, and after finish m_fd is -1, so nothing is closed
        // twice.
        if (m_file && m_fd >= 0)
            ::close(m_fd); // the temporary file goes with m_file
    }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    void write(std::string &buffer)
    {
        const char *p = buffer.data();
        std::size_t left = buffer.size();
        while (left > 0) {
            // A write may take only part of the data: if a pipe accepts 4096 of 10000 bytes, the
            // loop goes on with the remaining 5904. EINTR means that nothing was written, so the
            // same piece is tried again.
            const ssize_t n = ::write(m_fd, p, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw Failure(name() + ": cannot write: " + std::strerror(errno));
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        // The caller goes on filling the same buffer, so it must come back empty or the rows would
        // be written twice.
        buffer.clear();
    }

    void finish()
    {
        if (!m_file)
            return;
        const int fd = m_fd;
        // Cleared before the close, so that the destructor does not close the number again if the
        // close fails and throws.
        m_fd = -1;
        // Some file systems report a failed write only at close. Throwing here skips the commit,
        // and the previous FILE stays as it was.
        if (::close(fd) != 0)
            throw Failure(name() + ": cannot write: " + std::strerror(errno));
        m_file->commit();
    }

private:
    std::string name() const { return m_final.empty() ? "standard output" : m_final; }

    int m_fd = -1;
    std::string m_final;
    std::optional<NewFile> m_file; // unless standard output
};

// Folds ASCII capitals in s but not in the suffix, which must therefore be given in lower case:
// "BOOK.VCF" ends with ".vcf".
bool endsWith(const std::string &s, const char *suffix)
{
    const std::size_t n = std::strlen(suffix);
    if (s.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[s.size() - n + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

} // namespace

int runExport(const std::vector<std::string> &args)
{
    if (printHelpIfAsked(args, help))
        return 0;
    Arguments a(args, {"--format", "--output", "-o"}, {});
    a.expectOperands(0, 1);
    // --output wins over -o, whatever their order on the command line.
    std::optional<std::string> outputPath = a.value("--output");
    if (!outputPath)
        outputPath = a.value("-o");
    std::string format = a.value("--format").value_or("");
    // An empty --format= counts as not given, so the file name decides.
    if (format.empty())
        format = outputPath && (endsWith(*outputPath, ".vcf") || endsWith(*outputPath, ".vcard"))
                     ? "vcard"
                     : "csv";
    if (format != "csv" && format != "vcard" && format != "vcard3")
        usageError("--format must be csv, vcard or vcard3, not \"" + format + "\"");
    const bool vcard = format != "csv";
    const vcard::Dialect dialect = format == "vcard3" ? vcard::Dialect::V30 : vcard::Dialect::V40;

    const std::string path = a.operands().empty() ? defaultDatabasePath() : a.operands()[0];
    // Comparing device and inode also catches links and other spellings of the same path. Without
    // this, the finished export would replace the database.
    if (outputPath && *outputPath != "-") {
        struct stat in, out;
        if (stat(path.c_str(), &in) == 0 && stat(outputPath->c_str(), &out) == 0 &&
            in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            usageError("the output file is the database itself");
    }
    Db db = openPhoneBook(path, false);
    // One read transaction, so the export is one consistent state of the file.
    const store::Transaction reading(db.get(), QStringLiteral("read the phone book"),
                                     QString::fromStdString(path), store::Transaction::Read);
    refuseDamaged(db.get(), path, "nothing was exported");

    Progress progress("export", 0);
    if (progress.enabled())
        progress.setTotal(personCount(db.get()));

    Output out(outputPath);
    std::string buffer;
    buffer.reserve(1 << 20);
    if (!vcard)
        csv::appendHeader(buffer);
    Stmt stmt = prepare(db.get(), "SELECT TXT0, TXT1, TXT2, TXT3, TXT4 FROM TBL_PERSON "
                                  "ORDER BY TBL_PERSON_ID");
    std::string_view txt[vocab::TextColumnCount];
    bool null[vocab::TextColumnCount];
    std::uint64_t rows = 0;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        for (int i = 0; i < vocab::TextColumnCount; ++i) {
            const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), i));
            // Null is recorded separately because the view is empty both for Null and for an empty
            // text; the vCard writer is given the difference, the CSV writer is not.
            null[i] = p == nullptr;
            txt[i] = p ? std::string_view(
                             p, static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), i)))
                       : std::string_view();
        }
        if (vcard) {
            vcard::appendCard(buffer, txt, null, dialect);
        } else {
            csv::appendRow(buffer, txt);
        }
        // The limit is 1048576 - 4096 = 1044480 bytes, so a record of up to 4096 bytes still fits
        // the reserved space. A longer one just makes the buffer grow.
        if (buffer.size() >= (1 << 20) - 4096)
            out.write(buffer);
        if ((++rows & 0xFFFF) == 0)
            progress.update(rows);
    }
    // The loop also ends on an error. Throwing before finish keeps a partial export from replacing
    // FILE; on standard output, earlier blocks have already gone out.
    if (rc != SQLITE_DONE)
        sqliteFailure(db.get(), path + ": reading the table");
    out.write(buffer);
    out.finish();
    progress.update(rows);
    progress.finish();
    return 0;
}

} // namespace tool
