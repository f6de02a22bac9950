#pragma once

// UTF-8 decoding, encoding and checking, written once for the store's folding and the tool's
// readers. Header-only, no Qt: the loops that use it are hot.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace utf8 {

// Decodes one well-formed multi-byte sequence at p (a lead byte of 0x80 or more); returns
// its length, or 0 when it is not well-formed (overlong, a surrogate, beyond U+10FFFF, cut
// short by `end`).
inline int decode(const unsigned char *p, const unsigned char *end, char32_t &cp)
{
    const unsigned c = *p;
    int n;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (end - p < n)
        return 0;
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (p[i] & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// Writes `cp` (at most U+10FFFF) into `out` (room for 4 bytes); returns the length.
inline int encode(char32_t cp, char *out)
{
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xC0 | (cp >> 6));
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (cp >> 18));
    out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F));
    out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

// Appends `cp` to anything with append(const char *, std::size_t).
template <typename Out> void append(Out &out, char32_t cp)
{
    char bytes[4];
    out.append(bytes, std::size_t(encode(cp, bytes)));
}

// Offset of the first byte that is not part of well-formed UTF-8 (or of a NUL), or npos.
inline std::size_t invalidAt(std::string_view s)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII, eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if ((w & 0x8080808080808080ull) != 0 ||
                ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) != 0)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const unsigned c = p[i];
        if (c == 0)
            return i;
        if (c < 0x80) {
            ++i;
            continue;
        }
        char32_t cp = 0;
        const int len = decode(p + i, p + n, cp);
        if (len == 0)
            return i;
        i += std::size_t(len);
    }
    return std::string_view::npos;
}

} // namespace utf8
