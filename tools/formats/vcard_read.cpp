// Reading vCard 2.1, 3.0 and 4.0.

#include "tools/formats/vcard.h"

#include "common/hex.h"
#include "common/utf8.h"
#include "tools/formats/encoding.h"
#include "tools/formats/error.h"
#include "tools/formats/vcard_card.h"
#include "tools/formats/vcard_line_reader.h"
#include "tools/formats/vcard_lines.h"

#include <QByteArray>

#include <deque>
#include <optional>
#include <vector>

namespace tool::vcard {
namespace {

// Turns vCard text into records, handed one at a time to a sink. The line reader joins physical
// lines into content lines; run() finds the cards and gathers the lines of the current one. At
// END:VCARD, finishCard() settles the version first, because escapes depend on it, then passes
// each line to property(), which decodes its value into a shared Card or leaves it to other().
// toRecord() makes the record from that Card. The gathered lines may be views into the line
// reader's buffers, so these are reused only between cards. An unreadable line is thrown as
// LineError and skipped, or ends the reading in strict mode.
enum class Version { V21, V30, V40 };

// `a` equals `b` in any case; `b` is in upper case.
bool equalsNoCase(std::string_view a, std::string_view b)
{
    // Only `a` is raised to upper case, so a lower-case letter in `b` can never match. This holds
    // for the name tables below as well: their entries must be in upper case.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upperChar(a[i]) != b[i])
            return false;
    return true;
}

bool startsNoCase(std::string_view a, std::string_view b)
{
    // The size test comes first so that the prefix cut from `a` has the full length of `b`.
    return a.size() >= b.size() && equalsNoCase(a.substr(0, b.size()), b);
}

std::string_view trimmed(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t");
    // Text of blanks alone has no last non-blank either, so it must leave here before the length
    // is worked out.
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") + 1 - first);
}

using Line = ContentLine;

// A line that cannot be read: the card is read without it, or the file refused (--strict).
struct LineError {
    // The physical line on which the content line starts, so that the message points into the file
    // even when the line was folded.
    std::size_t line;
    std::string text;
};

// How the value's bytes are wrapped in the line. None also stands for an encoding name that is not
// recognised, such as 8BIT: the value is then taken as it is written.
enum class Encoding { None, QuotedPrintable, Base64 };

// One content line split into its parts (views into the line).
struct Property {
    // This and the other views stay valid as long as the text of the line they were cut from. The
    // label owns its text because decoding changes it.
    std::string_view name; // group removed
    Encoding encoding = Encoding::None;
    std::string_view charset;
    // Unset means that there was no LABEL parameter; an empty one is set but is treated by ADR in
    // the same way, so the address parts are used.
    std::optional<std::string> label; // the LABEL parameter, decoded
    std::string_view valueType;       // the VALUE parameter, quotes removed
    std::string_view serviceType;     // IMPP's X-SERVICE-TYPE
    unsigned kinds = 0;               // TYPE values, bare vCard 2.1 types
    int pref = 0;                     // PREF=n, TYPE=pref as 1; 0: none
    // Kept raw because the right decoding depends on the encoding, the character set and the
    // card's version, which decode() brings together.
    std::string_view value;           // raw, before decoding
};

std::string_view unquoted(std::string_view v)
{
    // Needs two characters, so a lone quote is not taken for both the opening and the closing one.
    // Just the outer pair goes.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        v = v.substr(1, v.size() - 2);
    return v;
}

// A parameter value with its escapes decoded in every version: RFC 6868's ^n, ^^ and ^' (a
// server that stores vCard 3.0 keeps a 4.0 card's LABEL parameter as it came), and the \n and
// \\ of RFC 6350's own examples.
std::string decodeParameter(std::string_view v)
{
    v = unquoted(v);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // An escape needs a character after it; a backslash at the very end is copied like any
        // other character. So is one before a character not listed here: "\," stays "\,".
        if (v[i] == '\\' && i + 1 < v.size()) {
            const char n = v[i + 1];
            if (n == 'n' || n == 'N' || n == '\\') {
                out += n == '\\' ? '\\' : '\n';
                ++i;
                continue;
            }
        }
        // Both characters of a pair are consumed together, so "^^n" gives "^n" and not a caret
        // followed by a line break. An unknown pair such as "^x" is kept whole.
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

// Calls `each(key, value, bare)` for the parameters of a content line (the part before its
// first ':' outside quotes); `bare` for a vCard 2.1 parameter without '='.
template <typename F> void forEachParameter(std::string_view head, F each)
{
    // For "TEL;TYPE=home;PREF=1" the calls are (TYPE, home) and (PREF, 1). The name before the
    // first semicolon is never passed on, and a semicolon inside quotes does not split a
    // parameter.
    std::size_t semi = findUnquoted(head, ';');
    while (semi != std::string_view::npos) {
        const std::size_t next = findUnquoted(head, ';', semi + 1);
        // For the last parameter `next` is npos; the length is then far too large and substr cuts
        // it at the end of the head.
        const std::string_view param = head.substr(semi + 1, next - semi - 1);
        semi = next;
        // The first equals sign separates key and value, so later ones remain part of the value.
        const std::size_t eq = param.find('=');
        // When there is no equals sign, `eq` is npos and the key is the whole parameter.
        each(param.substr(0, eq),
             eq == std::string_view::npos ? std::string_view() : param.substr(eq + 1),
             eq == std::string_view::npos);
    }
}

// Maps the name of an encoding, quoted or not and in any case, to its value. Bare parameters are
// tested with it too, so None also tells the caller that the word is something else, such as a
// type.
Encoding encodingNamed(std::string_view v)
{
    v = trimmed(unquoted(v));
    if (equalsNoCase(v, "QUOTED-PRINTABLE"))
        return Encoding::QuotedPrintable;
    if (equalsNoCase(v, "B") || equalsNoCase(v, "BASE64"))
        return Encoding::Base64;
    return Encoding::None;
}

// Accepts ASCII letters, digits, "-", "_" and the "." that parts a group from its property. This
// catches stray text that happens to contain a colon: "see also: x" fails on its blank.
bool validName(std::string_view name)
{
    if (name.empty())
        return false;
    for (const char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_'))
            return false;
    return true;
}

// Splits at the first colon outside quotes, so a colon in a quoted parameter does not end the
// head, then walks the parameters. Throws LineError when there is no colon or the name is not
// valid. The value is left undecoded.
void parseProperty(const Line &line, Property &p)
{
    const std::size_t colon = findUnquoted(line.text, ':');
    if (colon == std::string_view::npos)
        throw LineError{line.number, "not a property line (no \":\")"};
    // Starts from the defaults, so nothing set in `p` earlier is mistaken for a parameter of this
    // line.
    p = Property();
    p.value = line.text.substr(colon + 1);
    const std::string_view head = line.text.substr(0, colon);
    std::string_view name = head.substr(0, findUnquoted(head, ';'));
    if (!validName(name))
        throw LineError{line.number, "not a property line (\"" + std::string(name.substr(0, 40)) +
                                         "\" is no property name)"};
    // The group is dropped after the check, which allows for its dot: "item1.TEL" becomes "TEL".
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos)
        name.remove_prefix(dot + 1);
    p.name = name;
    forEachParameter(head, [&](std::string_view key, std::string_view value, bool bare) {
        if (bare) { // vCard 2.1: ENCODING and TYPE values without their names
            // The word is tried as an encoding first and otherwise taken for a type, so
            // "TEL;HOME;QUOTED-PRINTABLE:" gives both a kind and an encoding.
            if (const Encoding e = encodingNamed(key); e != Encoding::None)
                p.encoding = e;
            else
                noteParameter(key, value, bare, p.kinds, p.pref);
        } else if (equalsNoCase(key, "ENCODING")) {
            p.encoding = encodingNamed(value);
        } else if (equalsNoCase(key, "CHARSET")) {
            p.charset = unquoted(value);
        } else if (equalsNoCase(key, "LABEL")) {
            p.label = decodeParameter(value);
        } else if (equalsNoCase(key, "VALUE")) {
            p.valueType = unquoted(value);
        } else if (equalsNoCase(key, "X-SERVICE-TYPE")) {
            p.serviceType = unquoted(value);
        } else {
            noteParameter(key, value, bare, p.kinds, p.pref);
        }
    });
}

// The encoding a content line names among its parameters, outside quoted values.
Encoding lineEncoding(std::string_view line)
{
    // Finding out whether a semicolon or a colon comes first settles a line like "FN:Ann" without
    // looking at quotes. A semicolon further on, inside the value, has no part in it.
    const std::size_t semi = line.find_first_of(";:");
    if (semi == std::string_view::npos || line[semi] == ':')
        return Encoding::None; // no parameters at all
    const std::size_t colon = findUnquoted(line, ':', semi);
    if (colon == std::string_view::npos)
        return Encoding::None;
    Encoding found = Encoding::None;
    forEachParameter(
        line.substr(0, colon), [&](std::string_view key, std::string_view value, bool bare) {
            // A bare word that names no encoding leaves the earlier result alone: in
            // "NOTE;QUOTED-PRINTABLE;HOME:" the type after it must not turn the encoding back to
            // None. A named ENCODING replaces whatever was found before.
            if (bare && !equalsNoCase(key, "B"))
                found = encodingNamed(key) != Encoding::None ? encodingNamed(key) : found;
            else if (!bare && equalsNoCase(key, "ENCODING"))
                found = encodingNamed(value);
        });
    return found;
}

// Quoted-printable to bytes; the line breaks it encodes (CR LF) become LF.
std::string decodeQuotedPrintable(std::string_view v)
{
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Both hex digits must lie within the value. "=41" becomes "A", while an incomplete or
        // wrong sequence such as "=4" or "=ZZ" is kept as it stands instead of failing the line.
        if (v[i] == '=' && i + 2 < v.size()) {
            const int hi = common::hexValue(v[i + 1]);
            const int lo = common::hexValue(v[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += v[i];
    }
    // A second pass over the decoded bytes, since the CR and the LF usually arrive as "=0D=0A" and
    // become visible only after decoding. A CR without an LF behind it is kept.
    std::string normal;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n'))
            normal += out[i];
    return normal;
}

// Gives nothing when the text contains an error, so that callers can report the line instead of
// keeping the part decoded up to there.
std::optional<std::string> decodeBase64(std::string_view v)
{
    const auto r =
        QByteArray::fromBase64Encoding(QByteArray(v.data(), static_cast<qsizetype>(v.size())),
                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!r)
        return std::nullopt;
    return r.decoded.toStdString();
}

// The number of a tel: URI as text: "tel:+1-555-0100;ext=102" gives "+1-555-0100 ext. 102".
void telephoneText(std::string &v)
{
    // Drops the four characters of "tel:". The caller must have checked that the value begins with
    // them.
    v.erase(0, 4);
    // The upper-case copy is for searching only. It has the same length as `v`, so a position
    // found in it is valid in `v`.
    const std::string up = upper(v);
    if (const auto ext = up.find(";EXT="); ext != std::string::npos) {
        // Further parameters after the extension are kept behind it. In the example above the
        // number starts at 16, five past the semicolon at 11, and runs to the end because no other
        // semicolon follows.
        const auto end = v.find(';', ext + 5);
        const std::string number =
            v.substr(ext + 5, end == std::string::npos ? end : end - ext - 5);
        v = v.substr(0, ext) + " ext. " + number + (end == std::string::npos ? "" : v.substr(end));
    }
}

// Properties whose text the record keeps as a labelled line of the Description.
struct Labelled {
    // Compared through equalsNoCase or used as its second argument, so it has to be written in
    // upper case.
    const char *name;
    // Shown to the user as the line's label, or used as the name under which a left-out value is
    // counted.
    const char *label;
};
// Several names may share one label. A property that is in none of the tables is not lost: other()
// keeps it with its own name as the label.
constexpr Labelled labelledProperties[] = {
    {"TITLE", "Title"},
    {"ROLE", "Role"},
    {"BDAY", "Birthday"},
    {"ANNIVERSARY", "Anniversary"},
    {"X-ANNIVERSARY", "Anniversary"},
    {"URL", "Web"},
    {"X-EVOLUTION-BLOG-URL", "Blog"},
    {"GENDER", "Gender"},
    {"TZ", "Time zone"},
    {"GEO", "Position"},
    {"LANG", "Language"},
    {"RELATED", "Related"},
    {"X-ABRELATEDNAMES", "Related"},
    {"X-SPOUSE", "Spouse"},
    {"X-EVOLUTION-SPOUSE", "Spouse"},
    {"X-ASSISTANT", "Assistant"},
    {"X-EVOLUTION-ASSISTANT", "Assistant"},
    {"X-MANAGER", "Manager"},
    {"X-EVOLUTION-MANAGER", "Manager"},
    {"X-SOCIALPROFILE", "Social profile"},
    {"FBURL", "Free/busy"},
    {"CALURI", "Calendar"},
    {"CALADRURI", "Calendar address"},
    {"X-PHONETIC-FIRST-NAME", "Phonetic first name"},
    {"X-PHONETIC-MIDDLE-NAME", "Phonetic middle name"},
    {"X-PHONETIC-LAST-NAME", "Phonetic last name"},
    {"X-JABBER", "Jabber"},
    {"X-AIM", "AIM"},
    {"X-ICQ", "ICQ"},
    {"X-MSN", "MSN"},
    {"X-YAHOO", "Yahoo"},
    {"X-SKYPE", "Skype"},
    {"X-SKYPE-USERNAME", "Skype"},
    {"X-GOOGLE-TALK", "Google Talk"},
    {"X-GTALK", "Google Talk"},
    {"X-QQ", "QQ"},
    {"X-GADUGADU", "Gadu-Gadu"},
    {"X-TWITTER", "Twitter"},
    {"X-SIP", "SIP"},
};

// Binary values, left out and counted by kind.
constexpr Labelled binaryProperties[] = {
    {"PHOTO", "photo"},
    {"LOGO", "logo"},
    {"SOUND", "sound"},
    {"KEY", "key"},
};

// The exporters' own bookkeeping: no text about the person, left out and counted by name.
constexpr const char *housekeepingProperties[] = {
    "PRODID",
    "REV",
    "X-ABUID",
    "X-ABSHOWAS",
    "X-ABLABEL",
    "X-ABADR",
    "CLASS",
    "SORT-STRING",
    "MAILER",
    "SOURCE",
    "NAME",
    "KIND",
    "CLIENTPIDMAP",
    "X-MOZILLA-HTML",
    "X-IRMC-LUID",
    "X-EVOLUTION-FILE-AS",
    "X-EVOLUTION-LIST",
    "X-EVOLUTION-LIST-SHOW-ADDRESSES",
    "X-ADDRESSBOOKSERVER-KIND",
    "X-ADDRESSBOOKSERVER-MEMBER",
    "MEMBER",
    "X-MS-OL-DESIGN",
    "X-MS-OL-DEFAULT-POSTAL-ADDRESS",
    "X-ACCOUNT",
    "XML",
};

// Categories that every card of an exporter carries ("My Contacts").
bool housekeepingCategory(std::string_view c)
{
    // The whole category has to match, so "My Contacts" is dropped but "My Contacts 2" is kept.
    // The caller passes it trimmed.
    for (const std::string_view own :
         {"MY CONTACTS", "MYCONTACTS", "STARRED IN ANDROID", "STARRED"})
        if (c.size() == own.size() && startsNoCase(c, own))
            return true;
    return false;
}

// The IM service of an IMPP URI's scheme ("xmpp" gives "Jabber").
std::string serviceOf(std::string_view scheme)
{
    constexpr Labelled services[] = {
        {"XMPP", "Jabber"},   {"AIM", "AIM"},           {"ICQ", "ICQ"},
        {"MSNIM", "MSN"},     {"MSN", "MSN"},           {"YMSGR", "Yahoo"},
        {"SKYPE", "Skype"},   {"GTALK", "Google Talk"}, {"QQ", "QQ"},
        {"SIP", "SIP"},       {"IRC", "IRC"},           {"GG", "Gadu-Gadu"},
        {"MATRIX", "Matrix"}, {"TELEGRAM", "Telegram"}, {"WHATSAPP", "WhatsApp"},
    };
    // The scheme comes without its colon. An unknown or empty scheme falls through to the general
    // "IM".
    for (const Labelled &s : services)
        if (equalsNoCase(scheme, s.name))
            return s.label;
    return "IM";
}

// A date as people write it: "19900401" gives "1990-04-01", "--0401" gives "--04-01", a time
// of midnight after the date is left out.
void dateText(std::string &v)
{
    // True when the `n` characters from `from` exist and are all ASCII digits; a range that runs
    // past the end is simply no match.
    const auto digits = [&](std::size_t from, std::size_t n) {
        if (from + n > v.size())
            return false;
        for (std::size_t i = from; i < from + n; ++i)
            if (v[i] < '0' || v[i] > '9')
                return false;
        return true;
    };
    // "19900401T000000Z" is cut at position 8 and then gets its dashes below. A time with any
    // other character, such as "T0930" or an offset "+01:00", stays. The cut has to come first
    // because the forms below are recognised by their exact length.
    if (const auto t = v.find('T');
        t != std::string::npos && t >= 6 && v.find_first_not_of("0:Z.", t + 1) == std::string::npos)
        v.resize(t);
    // Other forms pass through untouched, among them "1990-04-01", which is already readable, and
    // "1990".
    if (v.size() == 8 && digits(0, 8))
        v = v.substr(0, 4) + "-" + v.substr(4, 2) + "-" + v.substr(6, 2);
    else if (v.size() == 6 && v.compare(0, 2, "--") == 0 && digits(2, 4))
        v = "--" + v.substr(2, 2) + "-" + v.substr(4, 2);
}

class Reader {
public:
    // The file name, sink, options and counts are held by reference, so they must outlive the
    // reader.
    Reader(std::string_view data, const std::string &fileName, const RecordSink &sink,
           const ReadOptions &options, ReadCounts &counts)
        : m_data(data), m_file(fileName), m_sink(sink), m_options(options), m_counts(counts),
          m_reader(data)
    {
    }

    void run();

private:
    [[noreturn]] void fail(std::size_t line, const std::string &text) const
    {
        // The card number is 0 for an error outside a card. While a card is being finished
        // m_inCard is still true, so its errors carry the number.
        throw FormatError(m_file + ": " + where(line) + text, line, m_inCard ? m_card : 0);
    }
    std::string where(std::size_t line) const
    {
        return (m_inCard ? "card " + std::to_string(m_card) + ", " : std::string()) + "line " +
               std::to_string(line) + ": ";
    }
    // A line that cannot be read: refused with --strict, else skipped with a warning.
    void problem(const LineError &e)
    {
        // fail() throws, so in strict mode nothing below is reached and no warning is counted.
        if (m_options.strict)
            fail(e.line, e.text);
        ++m_counts.warnings;
        // The first one is kept even when no warning callback is set: run() puts it into the error
        // when the file turns out to hold no card.
        if (!m_firstWarning)
            m_firstWarning = m_file + ": " + where(e.line) + e.text;
        if (m_options.warn)
            m_options.warn(m_file + ": " + where(e.line) + e.text + "; line skipped");
    }

    void finishCard();
    void property(const Line &line);
    void other(const Property &p, std::size_t line);
    void decode(const Property &p, std::size_t line, bool unescape, std::string &out);
    void toUtf8(std::string_view bytes, std::string_view charset, std::size_t line,
                std::string &out);
    void unescape(std::string_view v, std::string &out) const;
    std::vector<std::string> &components(const Property &p, std::size_t line);
    void joinComponents(const Property &p, std::size_t line, const char *separator,
                        std::string &out);

    std::string_view m_data;
    const std::string &m_file;
    const RecordSink &m_sink;
    const ReadOptions &m_options;
    ReadCounts &m_counts;
    LineReader m_reader;
    std::optional<std::string> m_firstWarning;

    // True from BEGIN:VCARD until finishCard() has returned. It steers run() and decides whether
    // messages name a card.
    bool m_inCard = false;
    int m_nested = 0; // depth of cards inside a card (vCard 2.1 AGENT), skipped
    // Counted from 1 at each outer BEGIN:VCARD, so cards that later give no record keep their
    // number too.
    std::size_t m_card = 0;
    std::size_t m_cardLine = 0;
    // Gathered first and read at END:VCARD, because the VERSION line need not come before the
    // values that depend on it. The texts are views, valid until the line reader's buffers are
    // reused.
    std::vector<Line> m_lines; // the content lines of the card being read
    Version m_version = Version::V21;
    // Cleared, not rebuilt, for each card, so the strings in its lists keep their storage.
    Card m_values;
    Record m_record;
    // Scratch space: m_bytes holds text between conversion and unescaping, m_raw the text still to
    // be split. decode() writes to m_bytes itself, so m_bytes must not be passed to it as the
    // output.
    std::string m_bytes, m_raw;
    std::vector<std::string> m_parts;
};

// The character set comes from the property's CHARSET if it has one, else from the option's
// valueCharset when that is forced or the bytes are not valid UTF-8, else it is taken to be UTF-8.
// As a last resort before an error, undeclared 8-bit text is guessed. Throws LineError when the
// bytes do not fit.
void Reader::toUtf8(std::string_view bytes, std::string_view charset, std::size_t line,
                    std::string &out)
{
    std::string_view name = charset;
    if (name.empty() && !m_options.valueCharset.empty() &&
        (m_options.valueCharsetForced || utf8::invalidAt(bytes) != std::string::npos)) {
        name = m_options.valueCharset;
        ++m_counts.valuesInCharset;
    }
    const bool utf8 = name.empty() || equalsNoCase(name, "UTF-8") || equalsNoCase(name, "UTF8") ||
                      equalsNoCase(name, "US-ASCII") || equalsNoCase(name, "ASCII");
    // The common names skip the lookup. The result is empty for a name that is not known, which is
    // reported further down.
    const std::string canonical = utf8 ? "UTF-8" : encoding::standardName(std::string(name));
    if (canonical == "UTF-8" || canonical == "US-ASCII") {
        // The bytes are checked even when the property declares UTF-8. Guessing is left to values
        // for which neither the property nor the options name a character set; a wrong declaration
        // is an error of the line.
        const std::size_t bad = utf8::invalidAt(bytes);
        if (bad != std::string::npos && bytes.find('\0') == std::string_view::npos &&
            charset.empty() && name.empty() && !m_options.valueCharsetForced &&
            encoding::westernText(bytes, out)) {
            // A value of 8-bit text (quoted-printable hides it from the file's detection).
            ++m_counts.valuesGuessed;
            return;
        }
        if (bad != std::string::npos)
            throw LineError{line,
                            bytes[bad] == '\0'
                                ? "a NUL character in the value"
                                : "the value is not valid UTF-8 text" +
                                      std::string(charset.empty()
                                                      ? " and names no CHARSET (name the file's "
                                                        "encoding with --encoding)"
                                                      : "")};
        out.assign(bytes);
        return;
    }
    if (canonical.empty())
        throw LineError{line, "unknown character set \"" + std::string(name) + "\""};
    std::size_t bad = 0;
    if (encoding::toUtf8(bytes, canonical, out, bad) != encoding::Conversion::Done)
        throw LineError{line, "the value is not valid " + std::string(name) + " text"};
    // Tested after the conversion, because in some encodings, such as UTF-16, zero bytes are a
    // normal part of ordinary characters.
    if (out.find('\0') != std::string::npos)
        throw LineError{line, "a NUL character in the value"};
}

void Reader::unescape(std::string_view v, std::string &out) const
{
    out.clear();
    out.reserve(v.size());
    // The version has to be settled before any value is unescaped. In 2.1 a backslash before "n"
    // is plain text, so "C:\new" stays as it is; in later versions "\n" is a line break.
    const bool v21 = m_version == Version::V21;
    // Start of the text not yet copied. Runs between escapes are appended in one piece, and a
    // value without a backslash is copied by the last append alone.
    std::size_t start = 0;
    for (std::size_t i = v.find('\\'); i != std::string_view::npos && i + 1 < v.size();
         i = v.find('\\', i)) {
        const char n = v[i + 1];
        const char *replacement = nullptr;
        if (v21) {
            // 2.1 knows only \; but its writers escape commas as later versions do.
            if (n == ';' || n == ',' || n == '\\' || n == '"')
                replacement = &v[i + 1];
        } else if (n == 'n' || n == 'N') {
            replacement = "\n";
        } else if (n == '\\' || n == ',' || n == ';' || n == ':' || n == '"') {
            replacement = &v[i + 1];
        }
        if (!replacement) {
            // Not an escape: the backslash stays in the pending run and the search goes on behind
            // it.
            ++i;
            continue;
        }
        out.append(v.substr(start, i - start));
        out += *replacement;
        // Passes over both characters, so the second backslash of "\\n" is not read as the start
        // of a new escape.
        i += 2;
        start = i;
    }
    out.append(v.substr(start));
}

// The value as UTF-8 text in `out`, its escapes decoded when `unescapeText`.
void Reader::decode(const Property &p, std::size_t line, bool unescapeText, std::string &out)
{
    std::string_view bytes = p.value;
    std::string decoded;
    if (p.encoding == Encoding::QuotedPrintable) {
        decoded = decodeQuotedPrintable(p.value);
        bytes = decoded;
    } else if (p.encoding == Encoding::Base64) {
        std::optional<std::string> b = decodeBase64(p.value);
        if (!b)
            throw LineError{line, "the base64 value cannot be decoded"};
        decoded = std::move(*b);
        bytes = decoded;
        // What comes out of base64 is taken literally here; a backslash in it is part of the text.
        unescapeText = false;
    }
    // Encoded values do not take this way even in a valid file: their bytes look like ASCII there,
    // and whether they are UTF-8 shows only after decoding.
    if (p.encoding == Encoding::None && p.charset.empty() && m_options.validUtf8) {
        // Text of the file as it is, already known to be UTF-8.
        if (unescapeText)
            unescape(bytes, out);
        else
            out.assign(bytes);
        return;
    }
    if (!unescapeText) {
        toUtf8(bytes, p.charset, line, out);
        return;
    }
    // The character set is converted before the escapes are looked for, since in some multi-byte
    // encodings a byte with the value of a backslash can be half of a character.
    toUtf8(bytes, p.charset, line, m_bytes);
    unescape(m_bytes, out);
}

// The parts of a structured value (N, ADR, ORG), split at unescaped semicolons.
std::vector<std::string> &Reader::components(const Property &p, std::size_t line)
{
    // Decoded without unescaping, since otherwise an escaped semicolon could no longer be told
    // from a separator. Each part is unescaped after the split.
    decode(p, line, false, m_raw);
    m_parts.clear();
    std::size_t start = 0;
    // Runs one step past the end so that the last part is closed as well: "Doe;John" gives two
    // parts, "Doe;" gives "Doe" and an empty one, and an empty value gives a single empty part.
    for (std::size_t i = 0; i <= m_raw.size(); ++i) {
        // Skips the escaped character along with its backslash. With "a\;b;c" the split falls at
        // the second semicolon, giving "a;b" and "c".
        if (i + 1 < m_raw.size() && m_raw[i] == '\\') {
            ++i;
            continue;
        }
        if (i == m_raw.size() || m_raw[i] == ';') {
            m_parts.emplace_back();
            unescape(std::string_view(m_raw).substr(start, i - start), m_parts.back());
            start = i + 1;
        }
    }
    // The same vector serves every call, so the result must be used before components() runs
    // again.
    return m_parts;
}

void Reader::joinComponents(const Property &p, std::size_t line, const char *separator,
                            std::string &out)
{
    out.clear();
    // Empty parts are passed over together with their separator: "Acme;;Sales" joined by ", "
    // gives "Acme, Sales".
    for (const auto &part : components(p, line))
        if (!part.empty()) {
            if (!out.empty())
                out += separator;
            out += part;
        }
}

void Reader::property(const Line &line)
{
    // Holds views into the line, which stays in place while the property is handled.
    Property p;
    parseProperty(line, p);
    const std::string_view name = p.name;
    Card &c = m_values;
    // Each value goes into a slot of its list; a value that cannot be read gives its slot back.
    const auto into = [&](auto &list, auto fill) {
        // A slot may still hold what an earlier card left in it, so `fill` has to set every field
        // that is used for this kind of value.
        auto &slot = list.add();
        try {
            fill(slot);
        } catch (...) {
            // Without this a half-filled or stale slot would count as a value of the card,
            // although its line is reported as skipped.
            list.removeLast();
            throw;
        }
    };
    if (equalsNoCase(name, "FN")) {
        into(c.fullNames, [&](std::string &v) { decode(p, line.number, true, v); });
    } else if (equalsNoCase(name, "N")) {
        into(c.names, [&](std::string &v) {
            const auto &parts = components(p, line.number);
            v.clear();
            // N is written family, given, middle, prefix, suffix. "Doe;John;Q;Dr.;Jr." is thus
            // joined as "Dr. John Q Doe Jr.", and a shorter N simply lacks the later parts.
            for (const std::size_t i : {3u, 1u, 2u, 0u, 4u}) // prefix given middle family suffix
                if (i < parts.size() && !parts[i].empty())
                    v += (v.empty() ? "" : " ") + parts[i];
        });
    } else if (equalsNoCase(name, "ORG")) {
        into(c.extras, [&](Extra &e) {
            e.label = "Organisation";
            e.role = Extra::Organisation;
            joinComponents(p, line.number, ", ", e.value);
        });
    } else if (equalsNoCase(name, "TEL")) {
        into(c.phones, [&](Offer &o) {
            decode(p, line.number, true, o.value);
            o.kinds = p.kinds;
            o.pref = p.pref;
            if ((equalsNoCase(p.valueType, "URI") ||
                 (p.valueType.empty() && m_version == Version::V40)) &&
                startsNoCase(o.value, "TEL:"))
                telephoneText(o.value);
        });
    } else if (equalsNoCase(name, "EMAIL")) {
        into(c.mails, [&](Offer &o) {
            decode(p, line.number, true, o.value);
            o.kinds = p.kinds;
            o.pref = p.pref;
        });
    } else if (equalsNoCase(name, "ADR")) {
        into(c.addresses, [&](Offer &o) {
            o.kinds = p.kinds;
            o.pref = p.pref;
            // An address with its own LABEL text is used as formatted there; the structured parts
            // are joined only when the label is missing or empty.
            o.formatted = p.label && !p.label->empty();
            if (o.formatted)
                toUtf8(*p.label, {}, line.number, o.value);
            else
                o.value = addressText(components(p, line.number));
        });
    } else if (equalsNoCase(name, "LABEL")) {
        into(c.labels, [&](Offer &o) {
            decode(p, line.number, true, o.value);
            o.kinds = p.kinds;
            o.formatted = true;
        });
    } else if (equalsNoCase(name, "NOTE")) {
        // Stays true while the notes so far are all empty, so an empty NOTE does not keep the next
        // one out of the notes list. Without describeOthers further notes go to that list as well,
        // and no labelled extra is made.
        bool first = true;
        for (const std::string &n : c.notes.all())
            first = first && n.empty();
        first = first || !m_options.describeOthers;
        if (first) {
            into(c.notes, [&](std::string &v) { decode(p, line.number, true, v); });
        } else {
            into(c.extras, [&](Extra &e) {
                e.label = "Note";
                decode(p, line.number, true, e.value);
            });
        }
    } else if (name.size() == 13 && startsNoCase(name, vocab::ExactTextProperty) &&
               name[12] >= '0' && name[12] <= '4') {
        // Base64 of the UTF-8 text, whatever the file's encoding.
        std::optional<std::string> text = decodeBase64(p.value);
        if (!text)
            throw LineError{line.number, "the base64 value cannot be decoded"};
        if (const std::size_t bad = utf8::invalidAt(*text); bad != std::string::npos)
            throw LineError{line.number, (*text)[bad] == '\0'
                                             ? "a NUL character in the value"
                                             : "the value is not valid UTF-8 text"};
        // The thirteenth character, a digit from 0 to 4 as tested above, picks the matching one of
        // the five slots. If the property is repeated, the last one counts.
        c.exact[name[12] - '0'] = std::move(*text);
    } else if (equalsNoCase(name, "X-ZORVEK-EMPTY")) {
        c.record = true;
    } else if (equalsNoCase(name, "UID") && c.uid.empty()) {
        // Taken from the raw value, without decoding or unescaping. Once a non-empty UID is
        // stored, later ones go to other(), which ignores them.
        c.uid = trimmed(p.value);
    } else {
        other(p, line.number);
    }
}

// A property the record has no column for: its text into the Description, labelled; binary
// values and the exporter's bookkeeping counted as left out.
void Reader::other(const Property &p, std::size_t line)
{
    // Without describeOthers such properties are neither described nor counted.
    if (!m_options.describeOthers)
        return;
    const std::string_view name = p.name;
    if (equalsNoCase(name, "AGENT")) {
        m_counts.leaveOut("agent card"); // a card inside the card
        return;
    }
    if (equalsNoCase(name, "VERSION") || equalsNoCase(name, "UID") ||
        startsNoCase(name, "X-ZORVEK-"))
        return; // the card's own structure; the UID pairs cards in a sync
    // The names are tested before anything is decoded, so a photo given as a link is left out just
    // like an embedded one, and no large value is decoded for nothing.
    for (const Labelled &b : binaryProperties)
        if (equalsNoCase(name, b.name)) {
            m_counts.leaveOut(b.label);
            return;
        }
    for (const char *h : housekeepingProperties)
        if (equalsNoCase(name, h)) {
            m_counts.leaveOut(h);
            return;
        }
    // Reached by names not in the tables above. The count goes under the upper-case name, so
    // different spellings add up to one entry.
    if (p.encoding == Encoding::Base64 || equalsNoCase(p.valueType, "BINARY")) {
        m_counts.leaveOut(upper(name)); // a binary value of its own kind
        return;
    }
    Card &c = m_values;
    // The slot is taken before it is known whether the value holds any text; it is given back on
    // an error and also when the value turns out blank. As slots are reused, each branch below
    // sets the label and the value anew.
    auto &e = c.extras.add();
    e.role = Extra::Plain;
    try {
        if (equalsNoCase(name, "NICKNAME")) {
            e.label = "Nickname";
            e.role = Extra::Nickname;
            decode(p, line, true, e.value);
        } else if (equalsNoCase(name, "X-ANDROID-CUSTOM")) {
            // "vnd.android.cursor.item/nickname;Bobby;1;;…": the kind, then its value.
            const auto &parts = components(p, line);
            std::string kind = parts.empty() ? std::string() : parts[0];
            // Without a slash rfind gives npos, which becomes 0 when 1 is added, so nothing is
            // erased and the whole text is the kind.
            kind.erase(0, kind.rfind('/') + 1);
            e.value = parts.size() > 1 ? parts[1] : std::string();
            if (kind == "nickname") {
                e.label = "Nickname";
                e.role = Extra::Nickname;
            } else if (kind == "contact_event") {
                e.label = "Event";
            } else if (kind == "relation") {
                e.label = "Related";
            } else {
                // An unlisted kind is made readable for use as a label: "phone_note" becomes
                // "Phone note".
                e.label = kind.empty() ? std::string("X-ANDROID-CUSTOM") : kind;
                for (char &ch : e.label)
                    if (ch == '_')
                        ch = ' ';
                if (!e.label.empty() && e.label[0] >= 'a' && e.label[0] <= 'z')
                    e.label[0] = static_cast<char>(e.label[0] - 'a' + 'A');
            }
        } else if (equalsNoCase(name, "IMPP")) {
            decode(p, line, true, e.value);
            const std::size_t colon = e.value.find(':');
            const std::string scheme = colon == std::string::npos ? "" : e.value.substr(0, colon);
            // A service named by the property goes before the one derived from the scheme.
            e.label = !p.serviceType.empty() ? std::string(p.serviceType) : serviceOf(scheme);
            if (colon != std::string::npos && colon < 12 && scheme.find('/') == std::string::npos)
                e.value.erase(0, colon + 1);
        } else if (equalsNoCase(name, "CATEGORIES")) {
            e.label = "Categories";
            decode(p, line, false, m_raw);
            e.value.clear();
            std::size_t start = 0;
            std::string one;
            // Splits as components() does, but at commas, and also runs one step past the end for
            // the last category.
            for (std::size_t i = 0; i <= m_raw.size(); ++i) {
                if (i + 1 < m_raw.size() && m_raw[i] == '\\') {
                    ++i;
                    continue;
                }
                if (i == m_raw.size() || m_raw[i] == ',') {
                    unescape(std::string_view(m_raw).substr(start, i - start), one);
                    const std::string_view t = trimmed(one);
                    if (!t.empty() && !housekeepingCategory(t))
                        e.value.append(e.value.empty() ? "" : ", ").append(t);
                    start = i + 1;
                }
            }
            // Something was written but no category remained, so the line is counted as left out.
            // The empty value then gives its slot back below.
            if (e.value.empty() && !trimmed(m_raw).empty())
                m_counts.leaveOut("CATEGORIES");
        } else {
            // The property's own name, as spelled in the file, stands unless the table has a label
            // for it.
            e.label = name;
            for (const Labelled &l : labelledProperties)
                if (equalsNoCase(name, l.name)) {
                    e.label = l.label;
                    break;
                }
            decode(p, line, true, e.value);
            if (equalsNoCase(name, "BDAY") || equalsNoCase(name, "ANNIVERSARY") ||
                equalsNoCase(name, "X-ANNIVERSARY"))
                dateText(e.value);
        }
    } catch (...) {
        // `e` is still the last element, since nothing else is added to the list in between, so
        // this removes the right one.
        c.extras.removeLast();
        throw;
    }
    const std::string_view t = trimmed(e.value);
    // A value of blanks alone would give a labelled line without content.
    if (t.empty())
        c.extras.removeLast();
    else if (t.size() != e.value.size())
        e.value = std::string(t);
}

// The whole card has been read: its version first, then its values.
void Reader::finishCard()
{
    // Applies to a card without a usable VERSION line. It must be reset here, or the version of
    // the previous card would carry over.
    m_version = Version::V21;
    for (const Line &line : m_lines) {
        if (!startsNoCase(line.text, "VERSION"))
            continue;
        // The part before the colon must be exactly the seven letters of VERSION, so "VERSIONS:"
        // and a VERSION with parameters are passed over.
        const std::size_t colon = line.text.find(':');
        if (colon == std::string_view::npos || trimmed(line.text.substr(0, colon)).size() != 7)
            continue;
        const std::string_view v = trimmed(line.text.substr(colon + 1));
        if (v == "2.1")
            m_version = Version::V21;
        else if (v == "3.0")
            m_version = Version::V30;
        else if (v == "4.0" || (v == "4" && !m_options.strict)) // "4": written by some tools
            m_version = Version::V40;
        else
            fail(line.number, "unsupported vCard version \"" + std::string(v) + "\"");
        // The first VERSION line that is accepted decides; later ones are not looked at. An
        // unsupported version has already ended the reading of the file, strict or not.
        break;
    }
    m_values.clear();
    for (const Line &line : m_lines) {
        // Caught line by line, so one bad property costs the card nothing but that property. In
        // strict mode problem() throws a FormatError, which leaves this loop.
        try {
            property(line);
        } catch (const LineError &e) {
            problem(e);
        }
    }
    // A card without any text never reaches the sink; it is counted instead.
    if (!toRecord(m_values, m_record, m_counts.moved, m_options.describeOthers)) {
        ++m_counts.emptySkipped;
        return;
    }
    // The line of BEGIN:VCARD and the number of the card, which lead back to the source when
    // something later goes wrong with the record.
    m_record.line = m_cardLine;
    m_record.card = m_card;
    // The position can lie beyond END:VCARD, because the line reader has already read the start of
    // the next content line. It suits progress, not the exact end of the card.
    m_sink(m_record, m_reader.position());
}

void Reader::run()
{
    Line line;
    while (m_reader.next(line)) {
        // Trimmed for the comparisons alone; the untrimmed line is what gets stored.
        const std::string_view text = trimmed(line.text);
        if (!m_inCard) {
            // Allowed here because no gathered line is needed any more. Inside a card it would let
            // new folded lines overwrite texts that m_lines still points to.
            m_reader.reuseBuffers();
            if (!equalsNoCase(text, "BEGIN:VCARD")) {
                problem({line.number, "text outside a card (a card begins with BEGIN:VCARD)"});
                continue;
            }
            m_inCard = true;
            ++m_card;
            m_cardLine = line.number;
            m_lines.clear();
            m_reader.reuseBuffers();
            continue;
        }
        // A card inside the card (vCard 2.1 AGENT, its card on the lines that follow) is
        // skipped; a vCard 3.0 AGENT holds its card escaped in its value.
        if (equalsNoCase(text, "BEGIN:VCARD") ||
            (m_nested == 0 && startsNoCase(text, "AGENT") &&
             equalsNoCase(trimmed(text.substr(std::min(text.size(), findUnquoted(text, ':') + 1))),
                          "BEGIN:VCARD"))) {
            // The test sees the depth before it is raised, so cards nested more deeply do not add
            // to the count.
            if (m_nested++ == 0 && m_options.describeOthers)
                m_counts.leaveOut("agent card");
            continue;
        }
        if (equalsNoCase(text, "END:VCARD")) {
            // The END:VCARD of an inner card closes that card alone; the outer one goes on with
            // the lines after it.
            if (m_nested > 0) {
                --m_nested;
                continue;
            }
            // Has to run before m_inCard is cleared, so that warnings and errors from the values
            // still name the card.
            finishCard();
            m_inCard = false;
            continue;
        }
        // Lines of an inner card are dropped here; otherwise the agent's name and numbers would be
        // mixed with those of the card's owner.
        if (m_nested == 0)
            m_lines.push_back(line);
    }
    // Refused even without strict mode. Cards completed before this point have already gone to the
    // sink.
    if (m_inCard)
        fail(m_cardLine, "the card that begins here has no END:VCARD (the file may be cut short)");
    // A file without a card is an error, not an empty result. If a line was skipped on the way,
    // that message is used since it shows what stood there instead.
    if (m_card == 0)
        throw FormatError(m_firstWarning
                              ? *m_firstWarning + " (no card in the file)"
                              : m_file + ": no vCard in the file (BEGIN:VCARD not found)");
}

} // namespace

LineReader::LineReader(std::string_view data) : m_data(data) {}

// One physical line. A line ends at LF, at CR LF, at a run of CRs before an LF (as some
// phones write them) and at a lone CR.
bool LineReader::nextPhysical(Physical &out)
{
    // A line read ahead by next() is handed out first, with the number and position it got when it
    // was read.
    if (m_pending) {
        out = *m_pending;
        m_pending.reset();
        return true;
    }
    if (m_pos >= m_data.size())
        return false;
    std::size_t end = m_pos;
    while (end < m_data.size() && m_data[end] != '\n' && m_data[end] != '\r')
        ++end;
    // The text is a view into the data without its line end; a last line without any line end is
    // returned too.
    out.text = m_data.substr(m_pos, end - m_pos);
    out.number = ++m_line;
    out.begin = m_pos;
    // In "A\r\r\nB" the run of CRs leads to an LF, so all three characters form one line end. In
    // "A\r\rB" no LF follows: the first CR ends the line and the second makes a blank one.
    if (end < m_data.size() && m_data[end] == '\r') {
        std::size_t crs = end;
        while (crs < m_data.size() && m_data[crs] == '\r')
            ++crs;
        if (crs < m_data.size() && m_data[crs] == '\n')
            end = crs;
    }
    // Steps over the line end; at the end of the data there is none, hence the limit.
    m_pos = std::min(m_data.size(), end + 1);
    return true;
}

std::string &LineReader::foldBuffer()
{
    // Grows only when all buffers are in use. Appending to a deque does not move its elements, so
    // views into earlier buffers stay valid, even for short strings kept inside the string object.
    if (m_foldsUsed == m_folds.size())
        m_folds.emplace_back();
    std::string &b = m_folds[m_foldsUsed++];
    b.clear();
    return b;
}

bool LineReader::next(ContentLine &out)
{
    // Taken before blank lines are skipped, so they count as part of this content line and the
    // ranges join without gaps.
    const std::size_t begin = m_pending ? m_pending->begin : m_pos;
    Physical first;
    do {
        if (!nextPhysical(first))
            return false;
    } while (first.text.find_first_not_of(" \t") == std::string_view::npos); // blank lines
    out.text = first.text;
    out.number = first.number;
    out.begin = begin;
    // Judged from the first physical line alone, before any folding is undone.
    const Encoding encoding = lineEncoding(first.text);
    std::string *folded = nullptr; // the line's own text, once it spans several
    // Copies the text into a buffer the first time something has to be joined; an unfolded line
    // remains a view into the data and costs no copy.
    const auto text = [&]() -> std::string & {
        if (!folded) {
            folded = &foldBuffer();
            folded->assign(out.text);
        }
        return *folded;
    };
    Physical next;
    for (;;) {
        const std::string_view sofar = folded ? std::string_view(*folded) : out.text;
        // Tested before the normal folding rule, because after a soft line break the next line is
        // taken whole: a blank at its start belongs to the value.
        if (encoding == Encoding::QuotedPrintable && !sofar.empty() && sofar.back() == '=') {
            // A soft line break of quoted-printable: the next line continues the value.
            if (!nextPhysical(next))
                break;
            text().pop_back();
            text().append(next.text);
            continue;
        }
        if (!nextPhysical(next))
            break;
        // Looks past blank lines for a continuation. The first line with text replaces `next`, so
        // the access to its first character below is within bounds.
        if (next.text.empty()) {
            // Blank lines between a line and its continuation do not end the fold.
            Physical after;
            bool more = false;
            while ((more = nextPhysical(after)) && after.text.empty()) {
            }
            if (!more)
                break;
            next = after;
        }
        if (next.text[0] == ' ' || next.text[0] == '\t') {
            text().append(next.text.substr(1)); // folding: the line break and one blank
            continue;
        }
        // A colon is not in the base64 alphabet, so a line that has one starts a new property and
        // ends the value.
        if (encoding == Encoding::Base64 && next.text.find(':') == std::string_view::npos) {
            text().append(next.text); // vCard 2.1 base64 lines without a leading blank
            continue;
        }
        // This line belongs to the next content line and is kept for the next call.
        m_pending = next;
        break;
    }
    // Set only now, because each append could have moved the buffer's storage and left an earlier
    // view dangling.
    if (folded)
        out.text = *folded;
    // The start of the line read ahead, or the end of the data if there is none; blank lines in
    // between thus fall to this line.
    out.end = m_pending ? m_pending->begin : m_pos;
    return true;
}

void read(std::string_view data, const std::string &fileName, const RecordSink &sink,
          const ReadOptions &options, ReadCounts &counts)
{
    // The UTF-8 byte order mark would otherwise stick to the first BEGIN:VCARD and keep it from
    // being recognised. Positions given to the sink count from after the mark.
    if (data.substr(0, 3) == "\xEF\xBB\xBF")
        data.remove_prefix(3);
    Reader(data, fileName, sink, options, counts).run();
}

} // namespace tool::vcard
