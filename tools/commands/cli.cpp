/*
 * Splits a command's arguments into options and operands and answers requests for help. Arguments
 * does all parsing in its constructor and stops at the first mistake with usageError, so the
 * lookups merely search finished lists. printHelpIfAsked works on the raw list and can therefore
 * run before any parsing.
 */
#include "tools/commands/cli.h"

#include <algorithm>
#include <cstdio>

namespace tool {

Failure failureOf(const FormatError &error)
{
    if (error.kind() == FormatError::Kind::UnknownEncoding)
        return Failure(error.text() + "\n(see --help)", 2);
    return Failure(error.text());
}

// --- Arguments ----------------------------------------------------------------------------

Arguments::Arguments(std::vector<std::string> args, std::vector<std::string> valueOptions,
                     std::vector<std::string> flagOptions)
{
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // A lone "-" and an empty word are operands, but "-5" is treated as an option unless "--"
        // came before it.
        if (optionsEnded || a.size() < 2 || a[0] != '-' || a == "-") {
            m_operands.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = a;
        std::optional<std::string> inlineValue;
        // Only long options are split, at the first '=': "--output=a=b" gives the value "a=b",
        // while "-o=x" stays whole and is unknown.
        if (const auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            inlineValue = a.substr(eq + 1);
        }
        if (std::find(flagOptions.begin(), flagOptions.end(), name) != flagOptions.end()) {
            if (inlineValue)
                usageError("the option " + name + " takes no value");
            m_options.emplace_back(name, std::string());
        } else if (std::find(valueOptions.begin(), valueOptions.end(), name) !=
                   valueOptions.end()) {
            if (!inlineValue) {
                if (i + 1 >= args.size())
                    usageError("the option " + name + " needs a value");
                // The next word is taken whatever it looks like, so "--table --dry-run" names a
                // table "--dry-run". Advancing i keeps it from being parsed again.
                inlineValue = args[++i];
            }
            m_options.emplace_back(name, *inlineValue);
        } else {
            usageError("unknown option " + a);
        }
    }
}

bool Arguments::flag(std::string_view name) const
{
    return std::any_of(m_options.begin(), m_options.end(),
                       [&](const auto &o) { return o.first == name; });
}

std::optional<std::string> Arguments::value(std::string_view name) const
{
    std::optional<std::string> result;
    for (const auto &o : m_options)
        if (o.first == name)
            result = o.second; // the last one counts
    return result;
}

void Arguments::expectOperands(std::size_t min, std::size_t max) const
{
    if (m_operands.size() < min)
        usageError("missing operand");
    // Index max is the first operand too many: with max 1 and operands "a b" the message names
    // "b".
    if (m_operands.size() > max)
        usageError("too many operands, starting at \"" + m_operands[max] + "\"");
}

bool printHelpIfAsked(const std::vector<std::string> &args, const char *text)
{
    for (const std::string &a : args) {
        // Past "--" a "-h" is an operand, not a request for help.
        if (a == "--")
            break;
        if (a == "--help" || a == "-h") {
            std::fputs(text, stdout);
            return true;
        }
    }
    return false;
}

} // namespace tool
