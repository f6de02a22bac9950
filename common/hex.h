#pragma once

// The value of one hexadecimal digit, as in quoted-printable and percent-encoded text.

namespace common {

// 0 to 15, or -1 when `c` is no hexadecimal digit.
constexpr int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace common
