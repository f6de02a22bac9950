#pragma once

// The failure that ends a command of the tool, thrown by every part of it but the formats.

#include "common/error.h"

#include <string>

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
[[noreturn]] inline void usageError(const std::string &text)
{
    throw Failure(text + "\n(see --help)", 2);
}

} // namespace tool
