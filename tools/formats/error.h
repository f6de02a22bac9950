#pragma once

// The formats' own failure: a file that cannot be read as CSV or vCard text, or an encoding
// name that is not known. The text names the file and, where known, the card and the line.

#include "common/error.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace tool {

class FormatError : public common::NumberedError {
public:
    enum class Kind {
        Unreadable = 1,      // the file's text
        UnknownEncoding = 2, // a name given for its encoding
    };

    // `line` and `card` are 1-based; 0 when the failure is not at one of them.
    explicit FormatError(const std::string &text, std::size_t line = 0, std::size_t card = 0,
                         Kind kind = Kind::Unreadable)
        : common::NumberedError(static_cast<int>(kind), QString::fromStdString(text)), m_text(text),
          m_line(line), m_card(card), m_kind(kind)
    {
    }
    // The text's bytes as given (a file name need not be UTF-8).
    const std::string &text() const { return m_text; }
    std::size_t line() const { return m_line; }
    std::size_t card() const { return m_card; }
    Kind kind() const { return m_kind; }

private:
    std::string m_text;
    std::size_t m_line;
    std::size_t m_card;
    Kind m_kind;
};

// Line number (1-based) of `offset` in `text`.
inline std::size_t lineAt(std::string_view text, std::size_t offset)
{
    offset = std::min(offset, text.size());
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

} // namespace tool
