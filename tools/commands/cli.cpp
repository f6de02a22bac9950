#include "tools/commands/cli.h"

#include <algorithm>
#include <cstdio>

namespace tool {

Failure failureOf(const FormatError &error)
{
    if (error.kind() == FormatError::Kind::UnknownEncoding)
        return Failure(error.text() + "\n(see --help)", 2, Failure::UsageMistake);
    return Failure(error.text());
}

// --- Arguments ----------------------------------------------------------------------------

Arguments::Arguments(const std::vector<std::string> &args, const ::usage::Command &command)
{
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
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
        if (const auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            inlineValue = a.substr(eq + 1);
        }
        const auto option =
            std::find_if(command.options.begin(), command.options.end(), [&](const auto &o) {
                return o.name == name || (!o.alias.empty() && o.alias == name);
            });
        if (option == command.options.end())
            usageError("unknown option " + a);
        name = option->name;
        if (option->argument.empty()) {
            if (inlineValue)
                usageError("the option " + name + " takes no value");
        } else if (option->optionalArgument) {
            if (inlineValue && inlineValue->empty())
                usageError(name + "= needs a value (" + name + "=" + std::string(option->argument) +
                           ")");
        } else if (!inlineValue) {
            if (i + 1 >= args.size())
                usageError("the option " + name + " needs a value");
            inlineValue = args[++i];
        }
        m_options.emplace_back(name, inlineValue.value_or(std::string()));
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
    if (m_operands.size() > max)
        usageError("too many operands, starting at \"" + m_operands[max] + "\"");
}

bool printHelpIfAsked(const std::vector<std::string> &args, const ::usage::Command &command)
{
    for (const std::string &a : args) {
        if (a == "--")
            break;
        if (a == "--help" || a == "-h") {
            std::fputs(::usage::commandHelp(usage::program(), command).c_str(), stdout);
            return true;
        }
    }
    return false;
}

} // namespace tool
