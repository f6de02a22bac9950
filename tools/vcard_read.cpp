// Reading vCard 2.1, 3.0 and 4.0.

#include "tools/vcard.h"

#include "common/utf8.h"
#include "tools/cli.h"
#include "tools/encoding.h"
#include "tools/files.h"
#include "tools/vcard_card.h"

#include <QByteArray>

#include <optional>
#include <vector>

namespace tool::vcard {
namespace {

// Turns the raw bytes of a vCard file into records, one per card, and hands each to the caller's
// sink. Data climbs through layers: physical lines are joined into logical lines, a card's lines
// are collected until END:VCARD, and only then is each split into name, parameters and value and
// decoded into a Card, from which toRecord fills the record. Collecting first lets the card's
// version be settled before its values, because escapes and defaults depend on it. A bad content
// line raises LineError, which costs that line alone unless strict reading is on; a Failure ends
// the whole read.
enum class Version { V21, V30, V40 };

// Changes ASCII letters only, without regard to locale, so the bytes of UTF-8 or other multi-byte
// text pass through untouched.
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
    // Comparing the sizes first spares the two copies when the lengths already differ.
    return a.size() == b.size() && upper(a) == upper(b);
}

// The result is a view into `s`, so it must not outlive the caller's text. Only blanks and tabs
// are cut; a view of nothing but those comes back empty.
std::string_view trimmed(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") + 1 - first);
}

struct Line {
    // The logical line: soft breaks and folds are already joined, but the value is still encoded
    // and escaped.
    std::string text;
    // Number of the first physical line, counted from 1, so that messages about a folded value
    // point to where it starts.
    std::size_t number;
};

// A line that cannot be read: the card is read without it, or the file refused (--strict).
struct LineError {
    std::size_t line;
    std::string text;
};

// One content line split into its parts.
struct Property {
    std::string name;     // upper case, group removed
    std::string encoding; // upper case: "QUOTED-PRINTABLE", "B", "BASE64" or empty
    std::string charset;
    // Unset when there is no LABEL parameter, which differs from a label that is present but
    // empty; ADR uses its parts in both cases.
    std::optional<std::string> label; // the LABEL parameter, decoded
    std::string valueType;            // upper case VALUE parameter
    // A set of bits: several TYPE parameters or bare types on one line add up instead of replacing
    // each other.
    unsigned kinds = 0;               // TYPE values, bare vCard 2.1 types, PREF=1
    std::string value;                // raw, before decoding
};

// Position of the first `c` outside double quotes, or npos.
std::size_t findUnquoted(std::string_view s, char c, std::size_t from = 0)
{
    // Quoting is assumed to be off at `from`, so a caller must start outside quotes. With
    // `ADR;LABEL="a:b":x` and ':' the colon inside the quotes is passed over and the one before x
    // is found.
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
    // The quotes only protect separators such as ':' and ';' and are not part of the value.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        v = v.substr(1, v.size() - 2);
    // Before 4.0 backslashes and carets in a parameter are ordinary characters, so nothing more is
    // decoded.
    if (version != Version::V40)
        return std::string(v);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Writers follow RFC 6350's own examples (\n) as well as RFC 6868 (^n).
        if (v[i] == '\\' && i + 1 < v.size()) {
            const char n = v[i + 1];
            // Any other character after the backslash leaves both as they are: `a\nb` becomes two
            // lines, while `a\xb` stays unchanged.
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
            // A caret is written ^^ and a double quote ^' because a bare quote would end the
            // quoted parameter. So `^^n` yields the text `^n` and no line break, as both carets
            // are consumed together.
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

// Calls `each(KEY, value, bare)` for the parameters of a content line (before its first ':'
// outside quotes); KEY in upper case, `bare` for a vCard 2.1 parameter without '='.
template <typename F> void forEachParameter(std::string_view head, F each)
{
    std::size_t semi = findUnquoted(head, ';');
    while (semi != std::string_view::npos) {
        // The search restarts just after a semicolon that was itself outside quotes, which is the
        // starting state findUnquoted needs.
        const std::size_t next = findUnquoted(head, ';', semi + 1);
        // For the last parameter `next` is npos and the length becomes huge; substr cuts it at the
        // end of the head.
        const std::string_view param = head.substr(semi + 1, next - semi - 1);
        semi = next;
        const std::size_t eq = param.find('=');
        // Without '=' `eq` is npos, so the whole parameter becomes the key: `TEL;HOME;TYPE=cell`
        // gives (HOME, empty, bare) and then (TYPE, cell, not bare).
        each(upper(param.substr(0, eq)),
             eq == std::string_view::npos ? std::string_view() : param.substr(eq + 1),
             eq == std::string_view::npos);
    }
}

bool validName(std::string_view name)
{
    // An empty name, as in a line that begins with ':', is refused. The dot is allowed because a
    // group prefix is still attached at this point.
    if (name.empty())
        return false;
    for (const char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_'))
            return false;
    return true;
}

void parseProperty(const Line &line, Version version, Property &p)
{
    // The first colon outside quotes ends the head; later colons belong to the value, as in
    // `TEL;VALUE=uri:tel:+1-555-0100`.
    const std::size_t colon = findUnquoted(line.text, ':');
    if (colon == std::string_view::npos)
        throw LineError{line.number, "not a property line (no \":\")"};
    // Starts from a blank Property so that no parameter of an earlier line can linger in a reused
    // `p`.
    p = Property();
    p.value = line.text.substr(colon + 1);
    const std::string_view head = std::string_view(line.text).substr(0, colon);
    std::string_view name = head.substr(0, findUnquoted(head, ';'));
    // The message quotes at most 40 bytes of the name, since a stray line of text or base64 can be
    // very long.
    if (!validName(name))
        throw LineError{line.number, "not a property line (\"" + std::string(name.substr(0, 40)) +
                                         "\" is no property name)"};
    // Cuts the group that ties related lines together: `item1.TEL` is handled as `TEL`.
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos)
        name.remove_prefix(dot + 1);
    p.name = upper(name);
    forEachParameter(head, [&](const std::string &key, std::string_view value, bool bare) {
        if (bare) { // vCard 2.1: ENCODING and TYPE values without their names
            if (key == "QUOTED-PRINTABLE" || key == "BASE64" || key == "B")
                p.encoding = key;
            else
                p.kinds |= kindsIn(key);
        } else if (key == "ENCODING") {
            p.encoding = upper(decodeParameter(value, version));
        } else if (key == "CHARSET") {
            p.charset = decodeParameter(value, version);
        } else if (key == "LABEL") {
            p.label = decodeParameter(value, version);
        } else if (key == "VALUE") {
            p.valueType = upper(decodeParameter(value, version));
        } else if (key == "TYPE") {
            p.kinds |= kindsIn(decodeParameter(value, version));
        } else if (key == "PREF") {
            // Only the top preference counts: PREF=1 sets the flag, while PREF=2 and higher leave
            // the kinds as they were.
            if (trimmed(decodeParameter(value, version)) == "1")
                p.kinds |= KindPref;
        }
    });
}

// The encoding a content line names among its parameters, outside quoted values.
std::string lineEncoding(std::string_view line)
{
    // This runs while lines are still being joined, before parseProperty, because the encoding
    // decides what counts as a continuation. A line without a colon has no encoding here and is
    // reported later.
    const std::size_t colon = findUnquoted(line, ':');
    if (colon == std::string_view::npos)
        return {};
    std::string found;
    forEachParameter(line.substr(0, colon),
                     [&](const std::string &key, std::string_view value, bool bare) {
                         if (bare && (key == "QUOTED-PRINTABLE" || key == "BASE64"))
                             found = key;
                         else if (!bare && key == "ENCODING")
                             found = upper(trimmed(value));
                     });
    return found;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Zero is a valid digit, so callers must test for a negative result.
    return -1;
}

// Quoted-printable to bytes; the line breaks it encodes (CR LF) become LF.
std::string decodeQuotedPrintable(std::string_view v)
{
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // An '=' that is not followed by two hex digits is kept as text instead of failing.
        // `=41=4` gives `A=4`.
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
    // A second pass is needed because CR and LF usually arrive as separate escapes: `=0D=0A` is
    // first decoded to two bytes, then the CR is dropped. A CR without an LF after it stays.
    std::string normal;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n'))
            normal += out[i];
    return normal;
}

// Reads one file from start to end. It keeps references to the file name, sink, options and
// counts, and a view of the data, so all of them must outlive run().
class Reader {
public:
    Reader(std::string_view data, const std::string &fileName, const RecordSink &sink,
           const ReadOptions &options, ReadCounts &counts)
        : m_data(data), m_file(fileName), m_sink(sink), m_options(options), m_counts(counts)
    {
    }

    void run();

private:
    [[noreturn]] void fail(std::size_t line, const std::string &text) const
    {
        // Failure is not caught anywhere in the reader, so it leaves run() at once. Records
        // already given to the sink stay delivered.
        throw Failure(m_file + ": " + where(line) + text);
    }
    std::string where(std::size_t line) const
    {
        return (m_inCard ? "card " + std::to_string(m_card) + ", " : std::string()) + "line " +
               std::to_string(line) + ": ";
    }
    // A line that cannot be read: refused with --strict, else skipped with a warning.
    void problem(const LineError &e)
    {
        if (m_options.strict)
            fail(e.line, e.text);
        // Counted even when the caller has set no warn function.
        ++m_counts.warnings;
        const std::string text = m_file + ": " + where(e.line) + e.text + "; line skipped";
        // Only the first warning is kept. run() uses it as the error text when the file turns out
        // to hold no card, as it tells more than a plain "no vCard".
        if (!m_firstWarning)
            m_firstWarning = m_file + ": " + where(e.line) + e.text;
        if (m_options.warn)
            m_options.warn(text);
    }

    bool nextPhysical(std::string &line, std::size_t &number);
    bool nextLogical(Line &out);
    void finishCard();
    void property(const Line &line);
    std::string decode(const Property &p, std::size_t line, bool unescape);
    std::string toUtf8(std::string bytes, const std::string &charset, std::size_t line);
    std::string unescape(std::string_view v) const;
    std::vector<std::string> components(const Property &p, std::size_t line);

    std::string_view m_data;
    const std::string &m_file;
    const RecordSink &m_sink;
    const ReadOptions &m_options;
    ReadCounts &m_counts;
    // Offset of the next unread byte. When a line is held in m_pending this is already past that
    // line.
    std::size_t m_pos = 0;
    std::size_t m_line = 0;
    // At most one line: nextLogical must read one too far to learn that a logical line has ended,
    // and nextPhysical returns that line before reading on.
    std::optional<std::pair<std::string, std::size_t>> m_pending; // a line read ahead
    std::optional<std::string> m_firstWarning;

    bool m_inCard = false;
    int m_nested = 0; // depth of cards inside a card (vCard 2.1 AGENT), skipped
    std::size_t m_card = 0;
    std::size_t m_cardLine = 0;
    std::vector<Line> m_lines; // the content lines of the card being read
    // How many entries of m_lines belong to the current card. It is reset instead of clearing the
    // vector, so the strings keep their memory for the next card.
    std::size_t m_lineCount = 0;
    Version m_version = Version::V21;
    Card m_values;
    Record m_record;
};

// One physical line. A line ends at LF, at CR LF, at a run of CRs before an LF (as some
// phones write them) and at a lone CR.
bool Reader::nextPhysical(std::string &line, std::size_t &number)
{
    // The held line was counted when it was first read, so it brings its own number and m_line
    // does not move.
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
    // `a CR CR LF b` is two lines, because the run of CRs ends in an LF. In `a CR CR b` no LF
    // follows, so each CR ends a line and an empty one lies between a and b.
    if (end < m_data.size() && m_data[end] == '\r') {
        std::size_t crs = end;
        while (crs < m_data.size() && m_data[crs] == '\r')
            ++crs;
        if (crs < m_data.size() && m_data[crs] == '\n')
            end = crs;
    }
    // Skips the line end. At the end of data this lands one past the size, which the test with >=
    // above allows for.
    m_pos = end + 1;
    return true;
}

bool Reader::nextLogical(Line &out)
{
    std::string line;
    std::size_t number = 0;
    // Lines of nothing but blanks cannot start a logical line, so run() never sees or reports
    // them.
    do {
        if (!nextPhysical(line, number))
            return false;
    } while (line.find_first_not_of(" \t") == std::string::npos); // blank lines
    out.text = std::move(line);
    out.number = number;
    const std::string encoding = lineEncoding(out.text);
    const bool qp = encoding == "QUOTED-PRINTABLE";
    const bool b64 = encoding == "BASE64" || encoding == "B";
    for (;;) {
        std::string next;
        std::size_t nextNumber = 0;
        // Checked before folding, because after a soft break the next line is taken whole: its
        // leading blank is part of the text and must not be cut. A line `x=` followed by `y` gives
        // `xy`.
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
        if (next.empty()) {
            // Blank lines between a line and its continuation do not end the fold.
            std::string after;
            std::size_t afterNumber = 0;
            bool more = false;
            // The first line that is not empty settles the matter: with a leading blank it
            // continues the fold, otherwise it is held for the next call.
            while ((more = nextPhysical(after, afterNumber)) && after.empty()) {
            }
            if (!more)
                break;
            next = std::move(after);
            nextNumber = afterNumber;
        }
        if (next[0] == ' ' || next[0] == '\t') {
            out.text.append(next, 1); // folding: the line break and one blank
            continue;
        }
        // A colon is no base64 character, so a line that holds one, such as END:VCARD, must be the
        // next property.
        if (b64 && next.find(':') == std::string::npos) {
            out.text += next; // vCard 2.1 base64 lines without a leading blank
            continue;
        }
        // m_pending is free here, since any held line was taken by the reads above.
        m_pending.emplace(std::move(next), nextNumber);
        break;
    }
    return true;
}

std::string Reader::toUtf8(std::string bytes, const std::string &charset, std::size_t line)
{
    std::string name = charset;
    // The caller's fallback set is used only if the property names none, and then only when it is
    // forced or the bytes are not valid UTF-8. A valid UTF-8 value therefore stays UTF-8 in a file
    // of mixed encodings.
    if (name.empty() && !m_options.valueCharset.empty() &&
        (m_options.valueCharsetForced || utf8::invalidAt(bytes) != std::string::npos)) {
        name = m_options.valueCharset;
        ++m_counts.valuesInCharset;
    }
    const std::string canonical = name.empty() ? "UTF-8" : encoding::standardName(name);
    // These two need no conversion, only a check; the position of the bad byte also tells a NUL
    // from broken UTF-8.
    if (canonical == "UTF-8" || canonical == "US-ASCII") {
        const std::size_t bad = utf8::invalidAt(bytes);
        if (bad != std::string::npos)
            throw LineError{
                line, bytes[bad] == '\0'
                          ? "a NUL character in the value"
                          : "the value is not valid UTF-8 text" +
                                std::string(charset.empty() ? " (and names no CHARSET)" : "")};
        return bytes;
    }
    if (canonical.empty())
        throw LineError{line, "unknown character set \"" + name + "\""};
    std::string out;
    std::size_t bad = 0;
    if (encoding::toUtf8(bytes, canonical, out, bad) != encoding::Conversion::Done)
        throw LineError{line, "the value is not valid " + name + " text"};
    // Checked again after conversion, since the check above is not reached for other character
    // sets.
    if (out.find('\0') != std::string::npos)
        throw LineError{line, "a NUL character in the value"};
    return out;
}

std::string Reader::unescape(std::string_view v) const
{
    std::string out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            const char n = v[i + 1];
            // vCard 2.1 has no `\n` escape: there `\n` stays a backslash and an n, while 3.0 and
            // 4.0 make it a line break.
            if (m_version == Version::V21) {
                if (n == ';' || n == '\\' || n == '"') {
                    out += n;
                    ++i;
                    continue;
                }
            } else if (n == 'n' || n == 'N') {
                out += '\n';
                ++i;
                continue;
            } else if (n == '\\' || n == ',' || n == ';' || n == ':' || n == '"') {
                out += n;
                ++i;
                continue;
            }
        }
        // A backslash before any other character, or at the very end, is kept as it stands.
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
            throw LineError{line, "the base64 value cannot be decoded"};
        bytes = r.decoded.toStdString();
        // The base64 text is taken as it is, so a backslash in it is a real backslash and no
        // escape.
        unescapeText = false;
    } else {
        bytes = p.value;
    }
    // The order matters: transfer encoding, then character set, then escapes. In sets such as
    // Shift_JIS a backslash byte can be the second half of a character, so unescaping the raw
    // bytes could damage text.
    std::string text = toUtf8(std::move(bytes), p.charset, line);
    return unescapeText ? unescape(text) : text;
}

// The parts of a structured value (N, ADR, ORG), split at unescaped semicolons.
std::vector<std::string> Reader::components(const Property &p, std::size_t line)
{
    // Escapes are left in until the split is done; otherwise `\;` would look like a separator.
    // `a\;b;c` gives the parts `a;b` and `c`.
    const std::string raw = decode(p, line, false);
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Runs one step past the end so that the last part is stored too. An empty value gives one
    // empty part, and `a;;b` gives three, which keeps each part at its fixed position.
    for (std::size_t i = 0; i <= raw.size(); ++i) {
        if (i + 1 < raw.size() && raw[i] == '\\') {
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

// The number of a tel: URI as text: "tel:+1-555-0100;ext=102" gives "+1-555-0100 ext. 102".
std::string telephoneText(std::string v)
{
    // Drops "tel:"; the caller has checked that the text starts with it, in any case.
    v.erase(0, 4);
    const std::string up = upper(v);
    // The search uses an upper-case copy, but the pieces are cut from `v`; the offsets agree
    // because upper() keeps the length. In `+1-555-0100;ext=102` the match is at 11, so the number
    // starts at 16. Parameters after the extension are kept behind it.
    if (const auto ext = up.find(";EXT="); ext != std::string::npos) {
        const auto end = v.find(';', ext + 5);
        const std::string number =
            v.substr(ext + 5, end == std::string::npos ? end : end - ext - 5);
        v = v.substr(0, ext) + " ext. " + number + (end == std::string::npos ? "" : v.substr(end));
    }
    return v;
}

void Reader::property(const Line &line)
{
    Property p;
    parseProperty(line, m_version, p);
    if (p.name == "VERSION")
        return; // read before the other properties
    // Empty parts are left out together with their separator, so an address with no post office
    // box does not begin with an empty line.
    const auto joined = [](const std::vector<std::string> &parts, const char *separator) {
        std::string out;
        for (const auto &part : parts)
            if (!part.empty())
                out += (out.empty() ? "" : separator) + part;
        return out;
    };
    Card &c = m_values;
    if (p.name == "FN") {
        c.fullNames.push_back(decode(p, line.number, true));
    } else if (p.name == "N") {
        const auto parts = components(p, line.number);
        std::string name;
        // The file order is family, given, middle, prefix, suffix. `Doe;Jane;;Dr.;` becomes "Dr.
        // Jane Doe", and a short N with fewer parts is accepted.
        for (const std::size_t i : {3u, 1u, 2u, 0u, 4u}) // prefix given middle family suffix
            if (i < parts.size() && !parts[i].empty())
                name += (name.empty() ? "" : " ") + parts[i];
        c.names.push_back(std::move(name));
    } else if (p.name == "ORG") {
        c.orgs.push_back(joined(components(p, line.number), ", "));
    } else if (p.name == "TEL") {
        std::string v = decode(p, line.number, true);
        // In 4.0 a number with no VALUE is also checked for the "tel:" prefix, while older
        // versions need VALUE=uri. A number without the prefix is kept as written.
        if ((p.valueType == "URI" || (p.valueType.empty() && m_version == Version::V40)) &&
            v.size() >= 4 && equalsNoCase(std::string_view(v).substr(0, 4), "tel:"))
            v = telephoneText(std::move(v));
        c.phones.push_back({std::move(v), p.kinds});
    } else if (p.name == "EMAIL") {
        c.mails.push_back({decode(p, line.number, true), p.kinds});
    } else if (p.name == "ADR") {
        // The label wins because it holds the address as it should be read. It never passed
        // through decode(), so its bytes are checked or converted here.
        if (p.label && !p.label->empty())
            c.addresses.push_back({{toUtf8(*p.label, {}, line.number), p.kinds}, true});
        else
            c.addresses.push_back({{joined(components(p, line.number), "\n"), p.kinds}, false});
    } else if (p.name == "LABEL") {
        c.labels.push_back({decode(p, line.number, true), p.kinds});
    } else if (p.name == "NOTE") {
        // The name has a prefix of 12 characters and one digit at index 12; the limits '0' to '4'
        // keep the index inside the five entries of Card::exact.
        c.notes.push_back(decode(p, line.number, true));
    } else if (p.name.size() == 13 && p.name.rfind("X-ZORVEK-TXT", 0) == 0 && p.name[12] >= '0' &&
               p.name[12] <= '4') {
        // Base64 of the UTF-8 text, whatever the file's encoding.
        const auto r = QByteArray::fromBase64Encoding(
            QByteArray(p.value.data(), static_cast<qsizetype>(p.value.size())),
            QByteArray::AbortOnBase64DecodingErrors);
        if (!r)
            throw LineError{line.number, "the base64 value cannot be decoded"};
        std::string text = r.decoded.toStdString();
        if (const std::size_t bad = utf8::invalidAt(text); bad != std::string::npos)
            throw LineError{line.number, text[bad] == '\0' ? "a NUL character in the value"
                                                           : "the value is not valid UTF-8 text"};
        // If a card repeats the same column, the last one that can be read stays.
        c.exact[p.name[12] - '0'] = std::move(text);
    } else if (p.name == "X-ZORVEK-EMPTY") {
        c.record = true;
    }
    // Everything else (photos, keys, dates, …) is skipped.
}

// The whole card has been read: its version first, then its values.
void Reader::finishCard()
{
    m_version = Version::V21;
    for (const Line &line : m_lines) {
        const std::size_t colon = line.text.find(':');
        if (colon == std::string::npos ||
            !equalsNoCase(trimmed(line.text.substr(0, colon)), "VERSION"))
            continue;
        const std::string v(trimmed(std::string_view(line.text).substr(colon + 1)));
        if (v == "2.1")
            m_version = Version::V21;
        else if (v == "3.0")
            m_version = Version::V30;
        else if (v == "4.0")
            m_version = Version::V40;
        else
            fail(line.number, "unsupported vCard version \"" + v + "\"");
        break;
    }
    m_values.clear();
    for (std::size_t i = 0; i < m_lineCount; ++i) {
        // The try block sits inside the loop so that one bad line loses only its own value and the
        // rest of the card is still read.
        try {
            property(m_lines[i]);
        } catch (const LineError &e) {
            problem(e);
        }
    }
    // A card without usable text is counted but never reaches the sink.
    if (!toRecord(m_values, m_record, m_counts.moved)) {
        ++m_counts.emptySkipped;
        return;
    }
    // Position of the card's BEGIN line and its number in the file, set after toRecord has filled
    // the rest.
    m_record.line = m_cardLine;
    m_record.card = m_card;
    m_sink(m_record, m_pos);
}

void Reader::run()
{
    Line line;
    while (nextLogical(line)) {
        // Only this copy is changed; the stored line keeps its case and blanks.
        const std::string text = upper(trimmed(line.text));
        if (!m_inCard) {
            if (text != "BEGIN:VCARD") {
                problem({line.number, "text outside a card (a card begins with BEGIN:VCARD)"});
                continue;
            }
            m_inCard = true;
            ++m_card;
            m_cardLine = line.number;
            m_lineCount = 0;
            continue;
        }
        // A card inside the card (vCard 2.1 AGENT, its card on the lines that follow) is
        // skipped; a vCard 3.0 AGENT holds its card escaped in its value.
        if (text == "BEGIN:VCARD" ||
            (m_nested == 0 && text.rfind("AGENT", 0) == 0 &&
             upper(trimmed(std::string_view(text).substr(findUnquoted(text, ':') + 1))) ==
                 "BEGIN:VCARD")) {
            ++m_nested;
            continue;
        }
        if (text == "END:VCARD") {
            if (m_nested > 0) {
                --m_nested;
                continue;
            }
            // Must come before m_inCard is cleared, or messages about the card's lines would lack
            // the card number.
            finishCard();
            m_inCard = false;
            continue;
        }
        if (m_nested == 0) {
            if (m_lineCount == m_lines.size())
                m_lines.emplace_back();
            // Swapping moves the text without copying it and hands `line` an old string, which
            // nextLogical overwrites.
            std::swap(m_lines[m_lineCount++], line);
        }
    }
    // Also reached when a nested card was never closed, because its missing END uses up the outer
    // one.
    if (m_inCard)
        fail(m_cardLine, "the card that begins here has no END:VCARD (the file may be cut short)");
    if (m_card == 0)
        throw Failure(m_firstWarning ? *m_firstWarning + " (no card in the file)"
                                     : m_file + ": no vCard in the file (BEGIN:VCARD not found)");
}

} // namespace

void read(std::string_view data, const std::string &fileName, const RecordSink &sink,
          const ReadOptions &options, ReadCounts &counts)
{
    // A UTF-8 byte order mark would otherwise stick to the first line, which would then not match
    // BEGIN:VCARD.
    if (data.substr(0, 3) == "\xEF\xBB\xBF")
        data.remove_prefix(3);
    Reader(data, fileName, sink, options, counts).run();
}

} // namespace tool::vcard
