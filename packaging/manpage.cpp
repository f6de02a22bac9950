// Writes the manual pages of zorvek-phonebook and zorvek-phonebook-db from the one declaration
// of their command lines (app/options.h, tools/usage/), the same the --help texts are made
// from, so the pages and --help never disagree:
//
//   zorvek-manpage DIR
//
// writes DIR/zorvek-phonebook.1 and DIR/zorvek-phonebook-db.1.

#include "app/options.h"
#include "common/usage.h"
#include "common/version.h"
#include "tools/usage/usage.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>

#include <cstdio>
#include <stdexcept>

namespace {

QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Text for roff: backslashes and hyphens escaped, a line that would read as a request guarded.
QString escaped(QString text)
{
    text.replace(u'\\', QStringLiteral("\\e"));
    text.replace(u'-', QStringLiteral("\\-"));
    if (text.startsWith(u'.') || text.startsWith(u'\''))
        text.prepend(QStringLiteral("\\&"));
    return text;
}

int indentOf(const QString &line)
{
    int n = 0;
    while (n < line.size() && line[n] == u' ')
        ++n;
    return n;
}

// The blocks of a help text: runs of lines between blank lines.
QList<QStringList> blocksOf(const QString &help)
{
    QList<QStringList> blocks;
    QStringList current;
    for (const QString &line : help.split(u'\n')) {
        if (line.trimmed().isEmpty()) {
            if (!current.isEmpty())
                blocks << current;
            current.clear();
        } else {
            current << line;
        }
    }
    if (!current.isEmpty())
        blocks << current;
    return blocks;
}

// One block as paragraphs and lists: lines at the left margin are running text; a line indented
// by two starts an item ("- text" a bullet, else a term and, after two or more blanks, its
// description); a line indented further goes on with the item.
QString body(const QStringList &block)
{
    static const QRegularExpression item(QStringLiteral("^(\\S.*?)(?: {2,}(\\S.*))?$"));
    QString out;
    bool inList = true; // so the block's first text line opens a paragraph
    for (const QString &line : block) {
        const int indent = indentOf(line);
        const QString text = line.mid(indent);
        if (indent == 0) {
            if (inList)
                out += QStringLiteral(".PP\n");
            inList = false;
            out += escaped(text) + u'\n';
        } else if (indent <= 2) {
            inList = true;
            if (text.startsWith(QLatin1String("- "))) {
                out += QStringLiteral(".IP \\(bu 2\n") + escaped(text.mid(2)) + u'\n';
                continue;
            }
            const QRegularExpressionMatch m = item.match(text);
            out += QStringLiteral(".TP\n\\fB%1\\fR\n").arg(escaped(m.captured(1)));
            if (!m.captured(2).isEmpty())
                out += escaped(m.captured(2)) + u'\n';
        } else {
            out += escaped(text) + u'\n';
        }
    }
    return out;
}

// The paragraphs of a declared text.
QString bodyOf(std::string_view text)
{
    QString out;
    for (const QStringList &block : blocksOf(qs(text)))
        out += body(block);
    return out;
}

// "\fB-o\fR, \fB--output\fR \fIFILE\fR": names bold, the argument in italics.
QString roffTagOf(const usage::Option &o)
{
    QString tag;
    if (!o.alias.empty())
        tag += QStringLiteral("\\fB%1\\fR, ").arg(escaped(qs(o.alias)));
    tag += QStringLiteral("\\fB%1\\fR").arg(escaped(qs(o.name)));
    if (!o.argument.empty())
        tag += o.optionalArgument ? QStringLiteral("[=\\fI%1\\fR]").arg(escaped(qs(o.argument)))
                                  : QStringLiteral(" \\fI%1\\fR").arg(escaped(qs(o.argument)));
    return tag;
}

QString options(std::span<const usage::Option> list)
{
    QString out;
    for (const usage::Option &o : list)
        out += QStringLiteral(".TP\n%1\n%2\n").arg(roffTagOf(o), escaped(qs(o.text)));
    return out;
}

QString items(std::span<const usage::Item> list, bool termBold)
{
    QString out;
    for (const usage::Item &i : list)
        out += QStringLiteral(".TP\n%1%2%3\n%4\n")
                   .arg(termBold ? QStringLiteral("\\fB") : QStringLiteral("\\fI"),
                        escaped(qs(i.term)), QStringLiteral("\\fR"), escaped(qs(i.text)));
    return out;
}

// A synopsis line: the program's name in bold, the rest as written.
// A synopsis line: the program's name in bold, the rest as written; an option and its
// argument stay on one line, and a line that goes on is indented.
QString synopsis(const usage::Program &p, const std::string &rest)
{
    QString text = escaped(qs(rest));
    int depth = 0;
    QString kept;
    for (const QChar c : std::as_const(text)) {
        depth += c == u'[' ? 1 : c == u']' ? -1 : 0;
        kept += c == u' ' && depth > 0 ? QStringLiteral("\\ ") : QString(c);
    }
    return QStringLiteral(".in +4n\n.ti -4n\n.B %1\n%2\n.in\n").arg(escaped(qs(p.name)), kept);
}

std::string joined(const std::vector<std::string> &words)
{
    std::string out;
    for (const std::string &w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

QString page(const usage::Program &p)
{
    const QString name = escaped(qs(p.name));
    QString out = QStringLiteral(".TH %1 1 \"\" \"Zorvek Phone Book %2\" \"User Commands\"\n")
                      .arg(name.toUpper(), escaped(QString::fromLatin1(common::Version)));
    // Left-aligned and unhyphenated, so words and options stay whole.
    out += QStringLiteral(".nh\n.ad l\n");
    out += QStringLiteral(".SH NAME\n%1 \\- %2\n").arg(name, escaped(qs(p.summary)));

    out += QStringLiteral(".SH SYNOPSIS\n") + synopsis(p, std::string(p.operands));
    for (const usage::Command &c : p.commands)
        out += synopsis(p, joined(usage::synopsisWords(c)));

    out += QStringLiteral(".SH DESCRIPTION\n") + bodyOf(p.description);
    if (!p.commands.empty()) {
        out += QStringLiteral(".PP\nCommands:\n");
        for (const usage::Command &c : p.commands) {
            std::vector<std::string> words = usage::synopsisWords(c);
            words.erase(words.begin());
            out +=
                QStringLiteral(".TP\n\\fB%1\\fR %2\n%3\n")
                    .arg(escaped(qs(c.name)), escaped(qs(joined(words))), escaped(qs(c.summary)));
        }
    }
    out += bodyOf(p.notes);

    out += QStringLiteral(".SH OPTIONS\n") + options(p.options);
    for (const usage::Command &c : p.commands) {
        out += QStringLiteral(".SS %1\n").arg(escaped(qs(c.name)));
        out += QStringLiteral(".PP\n") + synopsis(p, joined(usage::synopsisWords(c)));
        out += bodyOf(c.description);
        out += QStringLiteral(".PP\nOptions:\n") + options(c.options);
        out += bodyOf(c.notes);
    }

    out += QStringLiteral(".SH \"EXIT STATUS\"\n.PP\n") + escaped(qs(p.exitStatus)) + u'\n';
    out += QStringLiteral(".SH FILES\n") + items(p.files, false);
    out += QStringLiteral(".SH ENVIRONMENT\n") + items(p.environment, true);
    out += QStringLiteral(".SH EXAMPLES\n") + items(p.examples, true);
    out += QStringLiteral(".SH \"SEE ALSO\"\n");
    out += p.name == std::string_view("zorvek-phonebook")
               ? QStringLiteral(".BR zorvek\\-phonebook\\-db (1)\n")
               : QStringLiteral(".BR zorvek\\-phonebook (1)\n");
    return out;
}

// The program's page: its command line as app/options.h declares it, and what only the page
// says (its files, environment and examples).
const usage::Program &phonebook()
{
    static const std::vector<usage::Option> options = [] {
        std::vector<usage::Option> out;
        for (const programoptions::Option &o : programoptions::Options)
            out.push_back({o.longName, "", o.text, o.shortName ? o.shortName : ""});
        return out;
    }();
    static const std::string exitStatus = [] {
        std::string out;
        for (const programoptions::ExitStatus &e : programoptions::ExitStatuses)
            out += (out.empty() ? "" : "; ") + std::to_string(e.status) + " " + e.meaning;
        return out + ".";
    }();
    static const std::string_view name = programoptions::Name;
    static const std::string_view operands =
        std::string_view(programoptions::Synopsis).substr(name.size() + 1);
    static constexpr usage::Item Files[] = {
        {"database.mdb", "the phone book, beside the program (in an installed tree: "
                         "lib/zorvek-phonebook/); made with zorvek-phonebook-db init"},
        {"database.mdb-journal", "SQLite's journal of a save in progress, undone at the start "
                                 "when a crash interrupted the save"},
    };
    static constexpr usage::Item Environment[] = {
        {"DISPLAY", "the X display the window opens on"},
        {"QT_QPA_PLATFORM", "Qt's window system (xcb, wayland, offscreen ...)"},
    };
    static constexpr usage::Item Examples[] = {
        {"zorvek-phonebook", "open the phone book beside the program"},
        {"zorvek-phonebook --version", "print the version"},
    };
    static const usage::Program program{
        name,     programoptions::Summary,
        operands, programoptions::Description,
        options,  {},
        {},       exitStatus,
        Files,    Environment,
        Examples,
    };
    return program;
}

void write(const QString &path, const QString &text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fputs("usage: zorvek-manpage DIR\n", stderr);
        return 2;
    }
    try {
        write(args[1] + QStringLiteral("/zorvek-phonebook.1"), page(phonebook()));
        write(args[1] + QStringLiteral("/zorvek-phonebook-db.1"), page(tool::usage::program()));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "zorvek-manpage: %s\n", e.what());
        return 1;
    }
    return 0;
}
