#pragma once

#include <QString>

#include <cstdint>
#include <exception>

namespace tk {

// A failure of the toolkit layer (a control refusing a setting, a list refusing an entry):
// a signed 32-bit number and a description, like the store's errors.
class Error : public std::exception {
public:
    Error(std::int32_t number, QString description)
        : m_number(number), m_description(std::move(description)), m_what(m_description.toUtf8())
    {
    }
    std::int32_t number() const noexcept { return m_number; }
    const QString &description() const noexcept { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    std::int32_t m_number;
    QString m_description;
    QByteArray m_what;
};

namespace errc {
inline constexpr std::int32_t InvalidPropertyValue = 380;
inline constexpr std::int32_t TextReadOnly = 383; // a list-only drop-down given an unlisted text
} // namespace errc

} // namespace tk
