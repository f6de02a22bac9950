#pragma once

// The one declaration of a program's command line: its options (name, argument, text), its
// commands and the texts around them. The --help texts, the manual pages and the README's
// synopsis are all made from it, and the tool parses its options with it.

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace usage {

// Help texts are wrapped to this width.
inline constexpr std::size_t Width = 94;

struct Option {
    std::string_view name;         // "--output"
    std::string_view argument;     // "FILE"; empty for an option that takes none
    std::string_view text;         // one paragraph, wrapped where it is shown
    std::string_view alias = {};   // "-o"
    bool optionalArgument = false; // given only as --name=ARGUMENT ("--repair[=NEW]")
    bool inSynopsis = true;        // false for --help, which every command has
};

// A term and its text: an item of the manual page's FILES, ENVIRONMENT and EXAMPLES.
struct Item {
    std::string_view term;
    std::string_view text;
};

struct Command {
    std::string_view name;     // "import"
    std::string_view operands; // "FILE [DB]"
    std::string_view summary;  // what it does, for the program's list of commands
    std::span<const Option> options;
    std::string_view description; // paragraphs before the options, as shown
    std::string_view notes = {};  // paragraphs after them
};

struct Program {
    std::string_view name;     // "zorvek-phonebook-db"
    std::string_view summary;  // the manual page's name line: "the companion tool of …"
    std::string_view operands; // "COMMAND [OPTIONS] [ARGUMENTS]"
    std::string_view description;
    std::span<const Option> options; // the program's own (--help, --version)
    std::span<const Command> commands;
    std::string_view notes;      // paragraphs after the commands
    std::string_view exitStatus; // one paragraph
    std::span<const Item> files;
    std::span<const Item> environment;
    std::span<const Item> examples;
};

// "-o, --output FILE", "--repair[=NEW]", "--dry-run".
inline std::string tagOf(const Option &o)
{
    std::string tag = o.alias.empty() ? std::string() : std::string(o.alias) + ", ";
    tag += o.name;
    if (!o.argument.empty())
        tag += o.optionalArgument ? "[=" + std::string(o.argument) + "]"
                                  : " " + std::string(o.argument);
    return tag;
}

// The words after the program's name in a command's usage: "import [--format csv|vcard] …
// FILE [DB]".
inline std::vector<std::string> synopsisWords(const Command &c)
{
    std::vector<std::string> words{std::string(c.name)};
    for (const Option &o : c.options) {
        if (!o.inSynopsis)
            continue;
        std::string word = "[" + std::string(o.name);
        if (!o.argument.empty())
            word += o.optionalArgument ? "[=" + std::string(o.argument) + "]"
                                       : " " + std::string(o.argument);
        words.push_back(word + "]");
    }
    for (std::size_t at = 0; at < c.operands.size();) {
        const std::size_t end = std::min(c.operands.find(' ', at), c.operands.size());
        if (end > at)
            words.emplace_back(c.operands.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// `words` joined by blanks from column `first`, lines broken before `width` and continued at
// column `indent`. The first line's indent is the caller's.
inline std::string fill(const std::vector<std::string> &words, std::size_t first,
                        std::size_t indent, std::size_t width = Width)
{
    std::string out;
    std::size_t column = first;
    bool lineEmpty = true;
    for (const std::string &w : words) {
        if (!lineEmpty && column + 1 + w.size() > width) {
            out += '\n' + std::string(indent, ' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += ' ';
            ++column;
        }
        out += w;
        column += w.size();
        lineEmpty = false;
    }
    return out;
}

inline std::vector<std::string> wordsOf(std::string_view text)
{
    std::vector<std::string> words;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find_first_of(" \n", at), text.size());
        if (end > at)
            words.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// A list of terms and their texts: each term at column 2, its text from a common column (on
// the next line when the term is too long for it), continuation lines aligned with the text.
inline std::string termList(const std::vector<std::pair<std::string, std::string_view>> &items)
{
    constexpr std::size_t Widest = 22; // a longer term puts its text on the next line
    std::size_t column = 0;
    for (const auto &[term, text] : items)
        if (term.size() <= Widest)
            column = std::max(column, term.size());
    column += 4;
    std::string out;
    for (const auto &[term, text] : items) {
        std::string line = "  " + term;
        if (line.size() + 2 > column)
            line += '\n' + std::string(column, ' ');
        else
            line += std::string(column - line.size(), ' ');
        out += line + fill(wordsOf(text), column, column) + '\n';
    }
    return out;
}

inline std::string optionList(std::span<const Option> options)
{
    std::vector<std::pair<std::string, std::string_view>> items;
    for (const Option &o : options)
        items.emplace_back(tagOf(o), o.text);
    return termList(items);
}

// A block of paragraphs as declared, with the blank line that parts it from the next.
inline std::string paragraphs(std::string_view text)
{
    if (text.empty())
        return {};
    std::string out(text);
    if (out.back() != '\n')
        out += '\n';
    return out + '\n';
}

// The usage of one command, its first line "Usage: PROGRAM COMMAND …".
inline std::string usageLine(const Program &p, const Command &c)
{
    const std::string head = "Usage: " + std::string(p.name) + " ";
    return head + fill(synopsisWords(c), head.size(), head.size() + c.name.size() + 1) + '\n';
}

// The --help of one command.
inline std::string commandHelp(const Program &p, const Command &c)
{
    std::string out = usageLine(p, c) + '\n' + paragraphs(c.description);
    out += "Options:\n" + optionList(c.options);
    if (!c.notes.empty())
        out += '\n' + paragraphs(c.notes);
    while (out.size() > 1 && out[out.size() - 2] == '\n')
        out.pop_back();
    return out;
}

// The program's own --help: its usage, what it is, its options and its commands.
inline std::string programHelp(const Program &p)
{
    std::string out = "Usage: " + std::string(p.name);
    if (!p.operands.empty())
        out += " " + std::string(p.operands);
    out += "\n\n" + paragraphs(p.description);
    if (!p.commands.empty()) {
        out += "Commands:\n";
        constexpr std::size_t SummaryColumn = 44;
        for (const Command &c : p.commands) {
            std::string line = "  " + fill(synopsisWords(c), 2, 3 + c.name.size());
            const std::size_t lastLine = line.size() - std::min(line.size(), line.rfind('\n') + 1);
            if (lastLine + 2 > SummaryColumn)
                line += '\n' + std::string(SummaryColumn, ' ');
            else
                line += std::string(SummaryColumn - lastLine, ' ');
            out += line + fill(wordsOf(c.summary), SummaryColumn, SummaryColumn) + '\n';
        }
        out += '\n';
    }
    if (!p.options.empty())
        out += "Options:\n" + optionList(p.options) + '\n';
    out += paragraphs(p.notes);
    if (!p.exitStatus.empty())
        out += fill(wordsOf("Exit status: " + std::string(p.exitStatus)), 0, 0) + '\n';
    while (out.size() > 1 && out[out.size() - 2] == '\n')
        out.pop_back();
    return out;
}

} // namespace usage
