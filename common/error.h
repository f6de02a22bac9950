#pragma once

// The one failure type of the project: a signed 32-bit number and a description. The store,
// the window toolkit and the companion tool each derive their own error from it, so a caller
// that only reports a failure needs one catch.

#include <QString>

#include <cstdint>
#include <exception>
#include <utility>

namespace common {

// "(number) - description", the one way a numbered failure is written for the user.
inline QString numberedText(std::int32_t number, const QString &description)
{
    return QStringLiteral("(%1) - %2").arg(number).arg(description);
}

class NumberedError : public std::exception {
public:
    NumberedError(std::int32_t number, QString description)
        : m_number(number), m_description(std::move(description)),
          m_what(numberedText(m_number, m_description).toUtf8())
    {
    }

    std::int32_t number() const noexcept { return m_number; }
    const QString &description() const noexcept { return m_description; }
    // The numbered text, UTF-8.
    const char *what() const noexcept override { return m_what.constData(); }

private:
    std::int32_t m_number;
    QString m_description;
    QByteArray m_what;
};

} // namespace common
