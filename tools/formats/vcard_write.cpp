// Writing vCard 4.0 and 3.0.

#include "tools/formats/vcard.h"
#include "tools/formats/vcard_lines.h"

#include <QByteArray>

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

} // namespace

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
    if (v3) {
        line = "N:";
        if (!null[0])
            appendEscaped(line, txt[0], true);
        line += ";;;;";
        appendFolded(out, line);
    }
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
        line = "X-ZORVEK-TXT";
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
