#pragma once

// The command line of the tool: its failure type, usage errors, options and operands, and
// the help of each command.

#include "common/error.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

// A failure that ends the command: the text goes to stderr, the status is the exit code and
// the failure's number. The text keeps its bytes as given (a path need not be UTF-8).
class Failure : public common::NumberedError {
public:
    explicit Failure(const std::string &text, int status = 1)
        : common::NumberedError(status, QString::fromStdString(text)), m_text(text)
    {
    }
    int status() const { return number(); }
    const std::string &text() const { return m_text; }

private:
    std::string m_text;
};

// A mistake in the command line (exit status 2).
[[noreturn]] void usageError(const std::string &text);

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

// True (after printing `text` to stdout) when the arguments ask for help.
bool printHelpIfAsked(const std::vector<std::string> &args, const char *text);

} // namespace tool
