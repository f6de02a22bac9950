// Writing vCard 4.0 and 3.0.

#include "tools/formats/vcard.h"
#include "tools/formats/vcard_lines.h"

#include <QByteArray>

#include <vector>

namespace tool::vcard {
namespace {

bool isControl(unsigned char c)
{
    return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F;
}

// True when the escaped form would lose something (a CR or another control character).
bool needsExactCopy(std::string_view v)
{
    for (const char c : v)
        if (isControl(static_cast<unsigned char>(c)))
            return true;
    return false;
}

// RFC 6350 text escaping: a backslash, a comma and a line break always; a semicolon only in
// the parts of a compound value (N, ADR) and in vCard 3.0, whose text values all escape it.
// A CR LF pair or a lone CR becomes a line break, other control characters are left out (the
// exact copy carries them).
void appendEscaped(std::string &out, std::string_view v, bool escapeSemicolon)
{
    for (std::size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case ',':
            out += "\\,";
            break;
        case ';':
            out += escapeSemicolon ? "\\;" : ";";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            if (i + 1 >= v.size() || v[i + 1] != '\n')
                out += "\\n";
            break;
        default:
            if (!isControl(static_cast<unsigned char>(c)))
                out += c;
        }
    }
}

// RFC 6868 parameter value, inside double quotes; a backslash is doubled, as readers that
// take RFC 6350's \n in labels expect.
void appendParameterValue(std::string &out, std::string_view v)
{
    out += '"';
    for (std::size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (c == '^')
            out += "^^";
        else if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "^'";
        else if (c == '\n' || (c == '\r' && (i + 1 >= v.size() || v[i + 1] != '\n')))
            out += "^n";
        else if (!isControl(static_cast<unsigned char>(c)))
            out += c;
    }
    out += '"';
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimmedSpace(std::string_view s)
{
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// Words that belong to the family name that follows them.
bool isParticle(std::string_view word)
{
    static constexpr std::string_view particles[] = {
        "da", "das", "de", "degli", "dei", "del", "della", "delle", "der", "des", "di",
        "do", "dos", "du", "la",    "le",  "ten", "ter",   "van",   "von", "zu"};
    std::string lower(word);
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const std::string_view p : particles)
        if (lower == p)
            return true;
    return false;
}

} // namespace

NameParts nameParts(std::string_view fullName)
{
    const std::string_view full = trimmedSpace(fullName);
    NameParts parts;
    if (const auto comma = full.find(','); comma != std::string_view::npos) {
        const std::string_view family = trimmedSpace(full.substr(0, comma));
        const std::string_view given = trimmedSpace(full.substr(comma + 1));
        if (!family.empty() && !given.empty()) {
            parts.family = family;
            parts.given = given;
            return parts;
        }
    }
    std::vector<std::string_view> words;
    for (std::size_t i = 0; i < full.size();) {
        while (i < full.size() && isSpace(full[i]))
            ++i;
        const std::size_t start = i;
        while (i < full.size() && !isSpace(full[i]))
            ++i;
        if (i > start)
            words.push_back(full.substr(start, i - start));
    }
    if (words.empty())
        return parts;
    std::size_t family = words.size() - 1;
    while (family > 1 && isParticle(words[family - 1]))
        --family;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string &into = i < family ? parts.given : parts.family;
        if (!into.empty())
            into += ' ';
        into += words[i];
    }
    return parts;
}

std::string nameValue(std::string_view fullName)
{
    const NameParts parts = nameParts(fullName);
    std::string out;
    appendEscaped(out, parts.family, true);
    out += ';';
    appendEscaped(out, parts.given, true);
    return out + ";;;";
}

void appendCard(std::string &out, const std::string_view *txt, const bool *null, Dialect dialect)
{
    const bool v3 = dialect == Dialect::V30;
    out += v3 ? "BEGIN:VCARD\r\nVERSION:3.0\r\n" : "BEGIN:VCARD\r\nVERSION:4.0\r\n";
    std::string line;
    const auto simple = [&](const char *name, int column, bool compound = false) {
        line = name;
        if (!null[column])
            appendEscaped(line, txt[column], compound || v3);
        appendFolded(out, line);
    };
    simple("FN:", 0);
    // N is required in vCard 3.0, and phones sort and show people by it in either version.
    appendFolded(out, "N:" + nameValue(null[0] ? std::string_view() : txt[0]));
    if (!null[1])
        simple(v3 ? "TEL:" : "TEL;VALUE=text:", 1);
    if (!null[2])
        simple("EMAIL:", 2);
    if (!null[3]) {
        if (v3) {
            line = "ADR:;;";
        } else {
            line = "ADR;LABEL=";
            appendParameterValue(line, txt[3]);
            line += ":;;";
        }
        appendEscaped(line, txt[3], true);
        line += ";;;;";
        appendFolded(out, line);
        if (v3)
            simple("LABEL:", 3);
    }
    if (!null[4])
        simple("NOTE:", 4);
    bool empty = true;
    for (int i = 0; i < vocab::TextColumnCount; ++i) {
        if (null[i])
            continue;
        empty = false;
        if (!needsExactCopy(txt[i]))
            continue;
        line = vocab::ExactTextProperty;
        line += static_cast<char>('0' + i);
        line += ':';
        line += QByteArray(txt[i].data(), static_cast<qsizetype>(txt[i].size()))
                    .toBase64()
                    .toStdString();
        appendFolded(out, line);
    }
    if (empty)
        out += "X-ZORVEK-EMPTY:TRUE\r\n";
    out += "END:VCARD\r\n";
}

} // namespace tool::vcard
