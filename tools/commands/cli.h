#pragma once

// The command line of the tool: options and operands, and the help of each command.

#include "tools/formats/error.h"
#include "tools/report/failure.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

// Options and operands of one command. Options take a value ("--format csv" or
// "--format=csv") or none; "--" ends the options.
class Arguments {
public:
    Arguments(std::vector<std::string> args, std::vector<std::string> valueOptions,
              std::vector<std::string> flagOptions);
    bool flag(std::string_view name) const;
    std::optional<std::string> value(std::string_view name) const;
    const std::vector<std::string> &operands() const { return m_operands; }
    // Fails unless the operand count is within [min, max].
    void expectOperands(std::size_t min, std::size_t max) const;

private:
    std::vector<std::pair<std::string, std::string>> m_options;
    std::vector<std::string> m_operands;
};

// The command line's failure for one of the formats': the same text, exit status 1, or 2 with
// "(see --help)" for an unknown encoding name.
Failure failureOf(const FormatError &error);

// True (after printing `text` to stdout) when the arguments ask for help.
bool printHelpIfAsked(const std::vector<std::string> &args, const char *text);

} // namespace tool
