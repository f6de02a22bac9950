#pragma once

// The failure that ends a command of the tool, thrown by every part of it but the formats.

#include "common/error.h"

#include <cstdint>
#include <string>

namespace tool {

// A failure that ends the command: the text goes to stderr, `status` is the exit code. Its
// number (of the common error base) says what failed, apart from how the tool exits. The text
// keeps its bytes as given (a path need not be UTF-8).
class Failure : public common::NumberedError {
public:
    // The numbers of the tool's own failures.
    enum Number : std::int32_t {
        CommandFailed = 1, // anything a command could not do
        UsageMistake = 2,  // a mistake in the command line
    };

    explicit Failure(const std::string &text, int status = 1, std::int32_t number = CommandFailed)
        : common::NumberedError(number, QString::fromStdString(text)), m_text(text),
          m_status(status)
    {
    }
    int status() const { return m_status; }
    const std::string &text() const { return m_text; }

private:
    std::string m_text;
    int m_status;
};

// A mistake in the command line (exit status 2).
[[noreturn]] inline void usageError(const std::string &text)
{
    throw Failure(text + "\n(see --help)", 2, Failure::UsageMistake);
}

} // namespace tool
