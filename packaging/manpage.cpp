// Writes the manual page of zorvek-phonebook-db from the tool's own help texts, so the page and
// --help never disagree:
//
//   zorvek-manpage TOOL VERSION OUTPUT
//
// The page has the main help (its usage line as the synopsis, its "Exit status:" paragraph as
// a section of its own) and one subsection per command with that command's --help.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>

#include <cstdio>
#include <stdexcept>

namespace {

QString runHelp(const QString &tool, QStringList args)
{
    args << QStringLiteral("--help");
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(tool, args);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error(
            QStringLiteral("\"%1 %2\" failed").arg(tool, args.join(u' ')).toStdString());
    return QString::fromUtf8(process.readAllStandardOutput());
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

bool isUsage(const QStringList &block)
{
    return block.first().startsWith(QLatin1String("Usage: "));
}

bool isExitStatus(const QStringList &block)
{
    return block.first().startsWith(QLatin1String("Exit status:"));
}

// The usage line without "Usage: ", the program's name in bold.
QString synopsis(const QStringList &block)
{
    QString text = block.join(u' ').mid(int(sizeof "Usage: ") - 1).simplified();
    const qsizetype space = text.indexOf(u' ');
    const QString name = space < 0 ? text : text.left(space);
    const QString rest = space < 0 ? QString() : text.mid(space + 1);
    return QStringLiteral(".B %1\n%2\n").arg(escaped(name), escaped(rest));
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

QString firstSentence(const QList<QStringList> &blocks)
{
    for (const QStringList &block : blocks) {
        if (isUsage(block) || indentOf(block.first()) != 0)
            continue;
        QString text = block.join(u' ').simplified();
        const qsizetype end = text.indexOf(QLatin1String(". "));
        text = end < 0 ? text : text.left(end);
        if (text.endsWith(u'.'))
            text.chop(1);
        if (text.startsWith(QLatin1String("The ")))
            text[0] = u't';
        return text;
    }
    return {};
}

QString page(const QString &tool, const QString &version)
{
    const QString mainHelp = runHelp(tool, {});
    const QList<QStringList> mainBlocks = blocksOf(mainHelp);

    // The commands are the first words of the items of the "Commands:" block.
    QStringList commands;
    static const QRegularExpression command(QStringLiteral("^  ([a-z][a-z-]*)\\b"));
    for (const QStringList &block : mainBlocks) {
        if (block.first() != QLatin1String("Commands:"))
            continue;
        for (const QString &line : block) {
            const QRegularExpressionMatch m = command.match(line);
            if (m.hasMatch())
                commands << m.captured(1);
        }
    }
    if (commands.isEmpty())
        throw std::runtime_error("the tool's help lists no commands");

    QList<QList<QStringList>> commandBlocks;
    for (const QString &c : commands)
        commandBlocks << blocksOf(runHelp(tool, {c}));

    QString out;
    out += QStringLiteral(".TH ZORVEK\\-PHONEBOOK\\-DB 1 \"\" \"Zorvek Phone Book %1\" "
                          "\"User Commands\"\n")
               .arg(escaped(version));
    // Left-aligned and unhyphenated, so words and options stay whole.
    out += QStringLiteral(".nh\n.ad l\n");
    out += QStringLiteral(".SH NAME\nzorvek\\-phonebook\\-db \\- %1\n")
               .arg(escaped(firstSentence(mainBlocks)));

    out += QStringLiteral(".SH SYNOPSIS\n");
    bool first = true;
    for (const QList<QStringList> &blocks : QList<QList<QStringList>>{mainBlocks} + commandBlocks) {
        for (const QStringList &block : blocks) {
            if (!isUsage(block))
                continue;
            if (!first)
                out += QStringLiteral(".br\n");
            first = false;
            out += synopsis(block);
        }
    }

    out += QStringLiteral(".SH DESCRIPTION\n");
    for (const QStringList &block : mainBlocks)
        if (!isUsage(block) && !isExitStatus(block))
            out += body(block);

    out += QStringLiteral(".SH COMMANDS\n");
    for (qsizetype i = 0; i < commands.size(); ++i) {
        out += QStringLiteral(".SS %1\n").arg(escaped(commands[i]));
        for (const QStringList &block : commandBlocks[i]) {
            if (isUsage(block))
                out += QStringLiteral(".PP\n") + synopsis(block);
            else
                out += body(block);
        }
    }

    for (const QStringList &block : mainBlocks) {
        if (!isExitStatus(block))
            continue;
        QStringList rest = block;
        rest.first() = rest.first().mid(int(sizeof "Exit status:") - 1).trimmed();
        if (rest.first().isEmpty())
            rest.removeFirst();
        out += QStringLiteral(".SH \"EXIT STATUS\"\n");
        if (!rest.isEmpty())
            out += body(rest);
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fputs("usage: zorvek-manpage TOOL VERSION OUTPUT\n", stderr);
        return 2;
    }
    try {
        const QString text = page(args[1], args[2]);
        QSaveFile file(args[3]);
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
            throw std::runtime_error("cannot write " + args[3].toStdString());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "zorvek-manpage: %s\n", e.what());
        return 1;
    }
    return 0;
}
