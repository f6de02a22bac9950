// Reading vCard 2.1, 3.0 and 4.0.

#include "tools/vcard.h"

#include "common/utf8.h"
#include "tools/cli.h"
#include "tools/files.h"

#include <QByteArray>
#include <QStringDecoder>

#include <optional>
#include <vector>

namespace tool::vcard {
namespace {

enum class Version { V21, V30, V40 };

std::string upper(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && upper(a) == upper(b);
}

struct Line {
    std::string text;
    std::size_t number;
};

// One content line split into its parts.
struct Property {
    std::string name;     // upper case, group removed
    std::string encoding; // upper case: "QUOTED-PRINTABLE", "B", "BASE64" or empty
    std::string charset;
    std::optional<std::string> label; // the LABEL parameter, decoded
    std::string valueType;            // upper case VALUE parameter
    std::string value;                // raw, before decoding
};

// Position of the first `c` outside double quotes, or npos.
std::size_t findUnquoted(std::string_view s, char c, std::size_t from = 0)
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

std::string decodeParameter(std::string_view v, Version version)
{
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        v = v.substr(1, v.size() - 2);
    if (version != Version::V40)
        return std::string(v);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Writers follow RFC 6350's own examples (\n) as well as RFC 6868 (^n).
        if (v[i] == '\\' && i + 1 < v.size()) {
            const char n = v[i + 1];
            if (n == 'n' || n == 'N' || n == '\\') {
                out += n == '\\' ? '\\' : '\n';
                ++i;
                continue;
            }
        }
        if (v[i] == '^' && i + 1 < v.size()) {
            const char n = v[i + 1];
            if (n == 'n' || n == 'N') {
                out += '\n';
                ++i;
                continue;
            }
            if (n == '^' || n == '\'') {
                out += n == '^' ? '^' : '"';
                ++i;
                continue;
            }
        }
        out += v[i];
    }
    return out;
}

bool parseProperty(std::string_view line, Version version, Property &p)
{
    const std::size_t colon = findUnquoted(line, ':');
    if (colon == std::string_view::npos)
        return false;
    p = Property();
    p.value = line.substr(colon + 1);
    std::string_view head = line.substr(0, colon);
    std::size_t semi = findUnquoted(head, ';');
    std::string_view name = head.substr(0, semi);
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos)
        name.remove_prefix(dot + 1);
    p.name = upper(name);
    while (semi != std::string_view::npos) {
        const std::size_t next = findUnquoted(head, ';', semi + 1);
        const std::string_view param = head.substr(semi + 1, next - semi - 1);
        semi = next;
        const std::size_t eq = param.find('=');
        const std::string key = upper(param.substr(0, eq));
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : param.substr(eq + 1);
        if (eq == std::string_view::npos) { // vCard 2.1 bare parameters
            if (key == "QUOTED-PRINTABLE" || key == "BASE64" || key == "B")
                p.encoding = key;
        } else if (key == "ENCODING") {
            p.encoding = upper(decodeParameter(value, version));
        } else if (key == "CHARSET") {
            p.charset = upper(decodeParameter(value, version));
        } else if (key == "LABEL") {
            p.label = decodeParameter(value, version);
        } else if (key == "VALUE") {
            p.valueType = upper(decodeParameter(value, version));
        }
    }
    return true;
}

bool isQuotedPrintable(std::string_view line)
{
    const std::size_t colon = findUnquoted(line, ':');
    return upper(line.substr(0, colon)).find("QUOTED-PRINTABLE") != std::string::npos;
}

bool isBase64(std::string_view line)
{
    const std::string head = upper(line.substr(0, findUnquoted(line, ':')));
    return head.find("BASE64") != std::string::npos || head.find("ENCODING=B") != std::string::npos;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Quoted-printable to bytes; the line breaks it encodes (CR LF) become LF.
std::string decodeQuotedPrintable(std::string_view v)
{
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '=' && i + 2 < v.size()) {
            const int hi = hexValue(v[i + 1]);
            const int lo = hexValue(v[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += v[i];
    }
    std::string normal;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n'))
            normal += out[i];
    return normal;
}

// Windows-1252 characters 0x80 … 0x9F (0 where the code page has none).
constexpr char16_t cp1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                 0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

class Reader {
public:
    Reader(std::string_view data, const std::string &fileName, const RecordSink &sink)
        : m_data(data), m_file(fileName), m_sink(sink)
    {
    }

    void run();

private:
    [[noreturn]] void fail(std::size_t line, const std::string &text) const
    {
        std::string where = m_file + ": ";
        if (m_inCard)
            where += "card " + std::to_string(m_card) + ", ";
        throw Failure(where + "line " + std::to_string(line) + ": " + text);
    }

    bool nextPhysical(std::string &line, std::size_t &number);
    bool nextLogical(Line &out);
    void property(const Line &line);
    std::string decode(const Property &p, std::size_t line, bool unescape);
    std::string toUtf8(std::string bytes, const std::string &charset, std::size_t line);
    std::string unescape(std::string_view v) const;
    std::vector<std::string> components(const Property &p, std::size_t line);
    void finishCard(std::size_t line);

    std::string_view m_data;
    const std::string &m_file;
    const RecordSink &m_sink;
    std::size_t m_pos = 0;
    std::size_t m_line = 0;
    std::optional<std::pair<std::string, std::size_t>> m_pending; // a line read ahead

    bool m_inCard = false;
    int m_nested = 0; // depth of cards inside a card (vCard 2.1 AGENT), skipped
    std::size_t m_card = 0;
    std::size_t m_cardLine = 0;
    Version m_version = Version::V21;
    Record m_record;
    bool m_seen[5] = {};
    std::optional<std::string> m_adrLabel, m_labelProperty, m_adrParts, m_nameFromN;
    std::optional<std::string> m_exact[5];
};

bool Reader::nextPhysical(std::string &line, std::size_t &number)
{
    if (m_pending) {
        line = std::move(m_pending->first);
        number = m_pending->second;
        m_pending.reset();
        return true;
    }
    if (m_pos >= m_data.size())
        return false;
    std::size_t end = m_pos;
    while (end < m_data.size() && m_data[end] != '\n' && m_data[end] != '\r')
        ++end;
    line.assign(m_data.substr(m_pos, end - m_pos));
    number = ++m_line;
    if (end < m_data.size() && m_data[end] == '\r' && end + 1 < m_data.size() &&
        m_data[end + 1] == '\n')
        ++end;
    m_pos = end + 1;
    return true;
}

bool Reader::nextLogical(Line &out)
{
    std::string line;
    std::size_t number = 0;
    do {
        if (!nextPhysical(line, number))
            return false;
    } while (line.find_first_not_of(" \t") == std::string::npos); // blank lines
    out.text = std::move(line);
    out.number = number;
    const bool qp = isQuotedPrintable(out.text);
    const bool b64 = isBase64(out.text);
    for (;;) {
        std::string next;
        std::size_t nextNumber = 0;
        if (qp && !out.text.empty() && out.text.back() == '=') {
            // A soft line break of quoted-printable: the next line continues the value.
            if (!nextPhysical(next, nextNumber))
                break;
            out.text.pop_back();
            out.text += next;
            continue;
        }
        if (!nextPhysical(next, nextNumber))
            break;
        if (!next.empty() && (next[0] == ' ' || next[0] == '\t')) {
            out.text.append(next, 1); // folding: the line break and one blank
            continue;
        }
        if (b64 && !next.empty() && next.find(':') == std::string::npos) {
            out.text += next; // vCard 2.1 base64 lines without a leading blank
            continue;
        }
        m_pending.emplace(std::move(next), nextNumber);
        break;
    }
    return true;
}

std::string Reader::toUtf8(std::string bytes, const std::string &charset, std::size_t line)
{
    if (charset.empty() || charset == "UTF-8" || charset == "UTF8" || charset == "US-ASCII" ||
        charset == "ASCII") {
        const std::size_t bad = utf8::invalidAt(bytes);
        if (bad != std::string::npos)
            fail(line, bytes[bad] == '\0'
                           ? "a NUL character in the value"
                           : "the value is not valid UTF-8 text" +
                                 std::string(charset.empty() ? " (and names no CHARSET)" : ""));
        return bytes;
    }
    const bool latin1 = charset == "ISO-8859-1" || charset == "LATIN1" || charset == "ISO8859-1";
    const bool windows = charset == "WINDOWS-1252" || charset == "CP1252";
    std::string out;
    if (latin1 || windows) {
        for (const char ch : bytes) {
            const auto c = static_cast<unsigned char>(ch);
            if (c == 0)
                fail(line, "a NUL character in the value");
            if (windows && c >= 0x80 && c < 0xA0) {
                if (cp1252[c - 0x80] == 0)
                    fail(line, "a byte that Windows-1252 does not define");
                utf8::append(out, cp1252[c - 0x80]);
            } else {
                utf8::append(out, c);
            }
        }
        return out;
    }
    QStringDecoder decoder(charset.c_str());
    if (!decoder.isValid())
        fail(line, "unknown character set \"" + charset + "\"");
    const QString text =
        decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError())
        fail(line, "the value is not valid " + charset + " text");
    out = text.toStdString();
    if (out.find('\0') != std::string::npos)
        fail(line, "a NUL character in the value");
    return out;
}

std::string Reader::unescape(std::string_view v) const
{
    std::string out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            const char n = v[i + 1];
            if (m_version == Version::V21) {
                if (n == ';' || n == '\\') {
                    out += n;
                    ++i;
                    continue;
                }
            } else if (n == 'n' || n == 'N') {
                out += '\n';
                ++i;
                continue;
            } else if (n == '\\' || n == ',' || n == ';' || n == ':') {
                out += n;
                ++i;
                continue;
            }
        }
        out += v[i];
    }
    return out;
}

std::string Reader::decode(const Property &p, std::size_t line, bool unescapeText)
{
    std::string bytes;
    if (p.encoding == "QUOTED-PRINTABLE") {
        bytes = decodeQuotedPrintable(p.value);
    } else if (p.encoding == "B" || p.encoding == "BASE64") {
        const auto r = QByteArray::fromBase64Encoding(
            QByteArray(p.value.data(), static_cast<qsizetype>(p.value.size())),
            QByteArray::AbortOnBase64DecodingErrors);
        if (!r)
            fail(line, "the base64 value cannot be decoded");
        bytes = r.decoded.toStdString();
        unescapeText = false;
    } else {
        bytes = p.value;
    }
    std::string text = toUtf8(std::move(bytes), p.charset, line);
    return unescapeText ? unescape(text) : text;
}

// The parts of a structured value (N, ADR), split at unescaped semicolons.
std::vector<std::string> Reader::components(const Property &p, std::size_t line)
{
    const std::string raw = decode(p, line, false);
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= raw.size(); ++i) {
        if (i < raw.size() && raw[i] == '\\') {
            ++i;
            continue;
        }
        if (i == raw.size() || raw[i] == ';') {
            parts.push_back(unescape(std::string_view(raw).substr(start, i - start)));
            start = i + 1;
        }
    }
    return parts;
}

void Reader::property(const Line &line)
{
    Property p;
    if (!parseProperty(line.text, m_version, p))
        fail(line.number, "not a property line (no \":\")");
    if (p.name == "VERSION") {
        const std::string v(p.value.substr(0, p.value.find_last_not_of(" \t") + 1));
        if (v == "2.1")
            m_version = Version::V21;
        else if (v == "3.0")
            m_version = Version::V30;
        else if (v == "4.0")
            m_version = Version::V40;
        else
            fail(line.number, "unsupported vCard version \"" + v + "\"");
        return;
    }
    const auto first = [&](int column) {
        if (m_seen[column])
            return false;
        m_seen[column] = true;
        return true;
    };
    if (p.name == "FN") {
        if (first(0))
            m_record.set(0, decode(p, line.number, true));
    } else if (p.name == "N") {
        if (!m_nameFromN) {
            const auto c = components(p, line.number);
            std::string name;
            for (const std::size_t i : {3u, 1u, 2u, 0u, 4u}) // prefix given middle family suffix
                if (i < c.size() && !c[i].empty())
                    name += (name.empty() ? "" : " ") + c[i];
            m_nameFromN = name;
        }
    } else if (p.name == "TEL") {
        if (first(1)) {
            std::string v = decode(p, line.number, true);
            if ((p.valueType == "URI" || (p.valueType.empty() && m_version == Version::V40)) &&
                v.size() >= 4 && equalsNoCase(std::string_view(v).substr(0, 4), "tel:"))
                v.erase(0, 4);
            m_record.set(1, v);
        }
    } else if (p.name == "EMAIL") {
        if (first(2))
            m_record.set(2, decode(p, line.number, true));
    } else if (p.name == "ADR") {
        if (!m_adrLabel && !m_adrParts) {
            if (p.label) {
                m_adrLabel = toUtf8(*p.label, {}, line.number);
            } else {
                const auto c = components(p, line.number);
                std::string joined;
                for (const auto &part : c)
                    if (!part.empty())
                        joined += (joined.empty() ? "" : "\n") + part;
                m_adrParts = joined;
            }
        }
    } else if (p.name == "LABEL") {
        if (!m_labelProperty)
            m_labelProperty = decode(p, line.number, true);
    } else if (p.name == "NOTE") {
        if (first(4))
            m_record.set(4, decode(p, line.number, true));
    } else if (p.name.size() == 13 && p.name.rfind("X-ZORVEK-TXT", 0) == 0 && p.name[12] >= '0' &&
               p.name[12] <= '4') {
        Property exact = p;
        exact.encoding = "B";
        m_exact[p.name[12] - '0'] = decode(exact, line.number, false);
    }
    // Everything else (photos, keys, dates, …) is skipped.
}

void Reader::finishCard(std::size_t)
{
    if (!m_seen[0] && m_nameFromN)
        m_record.set(0, *m_nameFromN);
    if (m_adrLabel)
        m_record.set(3, *m_adrLabel);
    else if (m_labelProperty)
        m_record.set(3, *m_labelProperty);
    else if (m_adrParts)
        m_record.set(3, *m_adrParts);
    for (int i = 0; i < 5; ++i)
        if (m_exact[i])
            m_record.set(i, *m_exact[i]);
    m_record.line = m_cardLine;
    m_record.card = m_card;
    m_sink(m_record, m_pos);
}

void Reader::run()
{
    Line line;
    while (nextLogical(line)) {
        const std::string text = upper(line.text.substr(0, line.text.find_last_not_of(" \t") + 1));
        if (!m_inCard) {
            if (text != "BEGIN:VCARD")
                fail(line.number, "text outside a card (a card begins with BEGIN:VCARD)");
            m_inCard = true;
            ++m_card;
            m_cardLine = line.number;
            m_version = Version::V21;
            m_record.clear();
            for (int i = 0; i < 5; ++i) {
                m_seen[i] = false;
                m_exact[i].reset();
            }
            m_adrLabel.reset();
            m_labelProperty.reset();
            m_adrParts.reset();
            m_nameFromN.reset();
            continue;
        }
        if (text == "BEGIN:VCARD" || (m_nested == 0 && text.rfind("AGENT:BEGIN:VCARD", 0) == 0)) {
            ++m_nested; // a card inside the card (vCard 2.1 AGENT): skipped
            continue;
        }
        if (text == "END:VCARD") {
            if (m_nested > 0) {
                --m_nested;
                continue;
            }
            finishCard(line.number);
            m_inCard = false;
            continue;
        }
        if (m_nested == 0)
            property(line);
    }
    if (m_inCard)
        fail(m_cardLine, "the card that begins here has no END:VCARD (the file may be cut short)");
    if (m_card == 0)
        throw Failure(m_file + ": no vCard in the file (BEGIN:VCARD not found)");
}

} // namespace

void read(std::string_view data, const std::string &fileName, const RecordSink &sink)
{
    if (data.substr(0, 3) == "\xEF\xBB\xBF")
        data.remove_prefix(3);
    Reader(data, fileName, sink).run();
}

} // namespace tool::vcard
