#pragma once

// Line-level pieces of vCard text shared by the reader, the writer and the sync's card
// patching: ASCII upper case for names and parameters, the search outside quoted parameter
// values, and folding at 75 octets.

#include <string>
#include <string_view>

namespace tool::vcard {

inline char upperChar(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string upper(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        c = upperChar(c);
    return out;
}

// Position of the first `c` outside double quotes, or npos.
inline std::size_t findUnquoted(std::string_view s, char c, std::size_t from = 0)
{
    bool quoted = false;
    for (std::size_t i = from; i < s.size(); ++i) {
        if (s[i] == '"')
            quoted = !quoted;
        else if (s[i] == c && !quoted)
            return i;
    }
    return std::string_view::npos;
}

// Appends `line` and its CR LF, folded into pieces of at most 75 octets, never inside a UTF-8
// sequence.
inline void appendFolded(std::string &out, std::string_view line)
{
    std::size_t limit = 75;
    while (line.size() > limit) {
        std::size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        out.append(line.substr(0, cut));
        out += "\r\n ";
        line.remove_prefix(cut);
        limit = 74; // the leading space counts
    }
    out.append(line);
    out += "\r\n";
}

} // namespace tool::vcard
