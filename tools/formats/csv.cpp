/*
 * Writes records as CSV and reads CSV back, from the tool's own files or from other programs'
 * contact exports. read() checks the whole text as UTF-8, picks the separator and lets Parser cut
 * out one record at a time. The header row becomes a Mapping once; each later row is either taken
 * column by column, when the header is the tool's own, or goes through mapRecord, which gathers
 * candidate values as offers and has one chosen per field. The field views Parser hands out last
 * only until its next call, so a row must be dealt with before the next is read.
 */
#include "tools/formats/csv.h"

#include "common/utf8.h"
#include "tools/formats/error.h"
#include "tools/formats/offers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>

namespace tool::csv {

// An empty value is written as nothing at all, without quotes. For one that needs them, the loop
// copies up to and including each quote and adds a second: a"b becomes "a""b".
void appendField(std::string &out, std::string_view v)
{
    bool quote = !v.empty() &&
                 (v.front() == ' ' || v.front() == '\t' || v.back() == ' ' || v.back() == '\t');
    if (!quote)
        for (const char c : v)
            if (c == ',' || c == '"' || c == '\n' || c == '\r') {
                quote = true;
                break;
            }
    if (!quote) {
        out.append(v);
        return;
    }
    out += '"';
    for (std::size_t start = 0;;) {
        const std::size_t q = v.find('"', start);
        if (q == std::string_view::npos) {
            out.append(v.substr(start));
            break;
        }
        out.append(v.substr(start, q + 1 - start));
        out += '"';
        start = q + 1;
    }
    out += '"';
}

// The labels skip appendField, so none of them may hold a character that needs quoting.
void appendHeader(std::string &out)
{
    for (std::size_t i = 0; i < vocab::FieldLabels.size(); ++i) {
        if (i > 0)
            out += ',';
        out += vocab::FieldLabels[i];
    }
    out += "\r\n";
}

void appendRow(std::string &out, const std::string_view *txt)
{
    for (int i = 0; i < vocab::TextColumnCount; ++i) {
        if (i > 0)
            out += ',';
        appendField(out, txt[i]);
    }
    out += "\r\n";
}

namespace {

// Splits the text into records of fields. Fields without doubled quotes are views into the
// text; the others are unescaped into `m_scratch`.
class Parser {
public:
    Parser(std::string_view data, const std::string &fileName, char separator)
        : m_data(data), m_file(fileName), m_separator(separator)
    {
    }

    // False at the end of the text. `line` is the line on which the record begins; `blank`
    // tells an empty line (no field at all) from a record of one empty field ("").
    bool next(std::vector<std::string_view> &fields, std::size_t &line, bool &blank)
    {
        fields.clear();
        if (m_pos >= m_data.size())
            return false;
        // Taken before the fields are read, since a quoted field may move m_line on by several
        // lines.
        line = m_line;
        blank = m_data[m_pos] == '\n' || m_data[m_pos] == '\r';
        // Views into m_scratch given out for the previous record end here.
        m_scratch.clear();
        m_spans.clear();
        for (;;) {
            const bool more = field();
            if (!more)
                break;
        }
        // Views are made only now that the record is complete: m_scratch may have moved its
        // storage while it grew.
        for (const Span &s : m_spans)
            fields.push_back(s.scratch ? std::string_view(m_scratch).substr(s.offset, s.length)
                                       : m_data.substr(s.offset, s.length));
        return true;
    }

    std::size_t position() const { return m_pos; }

private:
    struct Span {
        std::size_t offset, length;
        bool scratch;
    };

    [[noreturn]] void fail(std::size_t line, const std::string &text) const
    {
        throw FormatError(m_file + ": line " + std::to_string(line) + ": " + text, line);
    }

    // Reads one field; true when a separator follows (another field of the same record).
    bool field()
    {
        const char sep = m_separator;
        const std::size_t n = m_data.size();
        const char *d = m_data.data();
        std::size_t i = m_pos;
        // A quote opens a quoted field only as the very first character; further on in an unquoted
        // field it is ordinary text.
        if (i < n && d[i] == '"') {
            const std::size_t openLine = m_line;
            ++i;
            std::size_t start = i;
            bool escaped = false;
            std::size_t scratchStart = m_scratch.size();
            for (;;) {
                const void *q = std::memchr(d + i, '"', n - i);
                if (!q)
                    fail(openLine, "a quoted field that begins here is never closed");
                const std::size_t at = static_cast<std::size_t>(static_cast<const char *>(q) - d);
                // Line breaks inside the quotes count too, so that later records and messages keep
                // the right line.
                m_line += static_cast<std::size_t>(std::count(d + i, d + at, '\n'));
                if (at + 1 < n && d[at + 1] == '"') {
                    if (!escaped) {
                        escaped = true;
                        scratchStart = m_scratch.size();
                    }
                    // Copies the first quote of the pair and jumps over the second. For "a""b"
                    // this appends a" here and b at the closing quote, which makes a"b.
                    m_scratch.append(d + start, at + 1 - start);
                    i = start = at + 2;
                    continue;
                }
                if (escaped) {
                    m_scratch.append(d + start, at - start);
                    m_spans.push_back({scratchStart, m_scratch.size() - scratchStart, true});
                } else {
                    m_spans.push_back({start, at - start, false});
                }
                i = at + 1;
                break;
            }
            if (i < n && d[i] != sep && d[i] != '\n' && d[i] != '\r')
                fail(m_line, "text after the closing quote of a field (a quote inside a quoted "
                             "field must be doubled)");
        } else {
            const std::size_t start = i;
            while (i < n && d[i] != sep && d[i] != '\n' && d[i] != '\r')
                ++i;
            m_spans.push_back({start, i - start, false});
        }
        if (i >= n) {
            m_pos = n;
            return false;
        }
        if (d[i] == sep) {
            m_pos = i + 1;
            if (m_pos >= n) // a trailing separator at the very end: one more empty field
                m_spans.push_back({n, 0, false});
            // With text left the record goes on. At the end the empty field is already stored, so
            // "a,b," gives three fields and needs no further call.
            return m_pos < n;
        }
        // End of the record: CRLF, LF or a lone CR.
        if (d[i] == '\r' && i + 1 < n && d[i + 1] == '\n')
            ++i;
        ++m_line;
        m_pos = i + 1;
        return false;
    }

    // The parser owns neither the text nor the file name: both must outlive it, and the views in
    // `fields` need the text as well.
    std::string_view m_data;
    const std::string &m_file;
    char m_separator;
    std::size_t m_pos = 0;
    std::size_t m_line = 1;
    std::string m_scratch;
    std::vector<Span> m_spans;
};

// Gives header names one form for comparing. Only A to Z are lowered, so the bytes of other UTF-8
// letters stay as they are.
std::string normalise(std::string_view name)
{
    std::string s;
    for (const char c : name)
        s += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const auto first = s.find_first_not_of(" \t");
    // A name of blanks alone becomes empty, and read() then drops it without listing it in
    // `ignored`.
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t");
    // Runs of blanks count as one.
    std::string out;
    for (std::size_t i = first; i <= last; ++i)
        if (s[i] != ' ' || out.empty() || out.back() != ' ')
            out += s[i] == '\t' ? ' ' : s[i];
    return out;
}

bool contains(const std::string &s, const char *part)
{
    return s.find(part) != std::string::npos;
}

bool oneOf(const std::string &s, std::initializer_list<const char *> names)
{
    return std::any_of(names.begin(), names.end(), [&](const char *n) { return s == n; });
}

// Parts of an address, in the order they are joined.
enum AddressPart {
    Street,
    Street2,
    Street3,
    PoBox,
    City,
    Region,
    PostalCode,
    Country,
    PartCount,
    // Shares its value, 8, with PartCount: a loop below PartCount leaves it out, while an array of
    // PartCount + 1 has a slot for it.
    Formatted = PartCount
};

struct AddressGroup {
    std::string name;
    std::array<int, PartCount + 1> column; // -1 when absent
    unsigned kinds = 0;                    // from the group's name: "Home", "Business"
    int label = -1;                        // Google's "Address 1 - Label"
};

// Expects a name already through normalise and without its group; -1 when it is no part of an
// address. A plain "address" counts as the street.
int addressPart(const std::string &part)
{
    if (oneOf(part, {"street", "address", "street address", "address 1", "address line 1"}))
        return Street;
    if (oneOf(part, {"street 2", "address 2", "extended address", "address line 2"}))
        return Street2;
    if (oneOf(part, {"street 3", "address 3", "address line 3"}))
        return Street3;
    if (oneOf(part, {"po box", "p.o. box", "pobox", "post office box"}))
        return PoBox;
    if (oneOf(part, {"city", "locality", "town"}))
        return City;
    if (oneOf(part, {"state", "region", "province", "county"}))
        return Region;
    if (oneOf(part, {"postal code", "zip", "zipcode", "zip code", "postcode", "post code"}))
        return PostalCode;
    if (oneOf(part, {"country", "country/region", "country or region"}))
        return Country;
    if (oneOf(part, {"formatted", "formatted address"}))
        return Formatted;
    return -1;
}

// A column with phones or e-mail addresses.
struct Source {
    int column;
    unsigned kinds;    // from the column's name: "Mobile Phone", "Business Fax"
    std::string group; // "phone 1" of Google's "Phone 1 - Value", to find its label
    int label = -1;    // the column of Google's "Phone 1 - Label"
};

// Which header columns feed which field.
struct Mapping {
    bool direct = false; // our own header: column i is TXTi
    // Column numbers in header order; where several columns feed one of these, the first that is
    // not empty in a row wins.
    std::vector<int> full, first, middle, last, note;
    std::vector<Source> phone, mail;
    std::vector<AddressGroup> addresses;
    std::vector<std::pair<std::string, int>> labels; // Google's "Phone 1 - Label" columns
    // The header's field count. read() turns away rows of another width, which keeps the column
    // numbers above in range for mapRecord.
    std::size_t width = 0;

    void addAddress(const std::string &group, int part, int column)
    {
        auto it = std::find_if(addresses.begin(), addresses.end(),
                               [&](const AddressGroup &g) { return g.name == group; });
        if (it == addresses.end()) {
            AddressGroup g{group, {}, kindsIn(group)};
            // The empty braces left zeros, and 0 is a real column.
            g.column.fill(-1);
            addresses.push_back(g);
            it = addresses.end() - 1;
        }
        // The first column for a part of this group stays; a later one is dropped, though classify
        // still counts its name as known.
        if (it->column[static_cast<std::size_t>(part)] < 0)
            it->column[static_cast<std::size_t>(part)] = column;
    }

    // False when the name feeds nothing.
    bool classify(const std::string &n, int column)
    {
        // The first test that fits decides, so their order matters: "e-mail address" is taken as
        // mail before the address names are tried.
        if (oneOf(n, {"full name", "name", "display name", "fullname", "formatted name"}))
            return full.push_back(column), true;
        if (oneOf(n, {"first name", "given name", "first", "given"}))
            return first.push_back(column), true;
        if (oneOf(n, {"middle name", "additional name", "middle", "additional names"}))
            return middle.push_back(column), true;
        if (oneOf(n, {"last name", "family name", "surname", "last", "family"}))
            return last.push_back(column), true;
        if (oneOf(n, {"description", "notes", "note", "comments", "comment"}))
            return note.push_back(column), true;
        const auto dash = n.find(" - ");
        // "phone 1 - value" gives the group "phone 1"; a name without " - " has an empty group,
        // which pairs with no label.
        const std::string group = dash == std::string::npos ? std::string() : n.substr(0, dash);
        if (dash != std::string::npos && n.substr(dash + 3) == "label" &&
            (contains(group, "phone") || contains(group, "mail") ||
             group.rfind("address ", 0) == 0))
            return labels.emplace_back(group, column), true;
        // Columns that only describe a value, such as "phone 1 - type", must not be offered as
        // phones or mail addresses themselves.
        const bool label = contains(n, "type") || contains(n, "label");
        // "tel" must match whole, as it also occurs inside words like "hotel"; "phonetic" is shut
        // out because it contains "phone".
        if ((contains(n, "phone") || contains(n, "mobile") || contains(n, "cell") || n == "tel" ||
             contains(n, "fax") || contains(n, "pager")) &&
            !label && !contains(n, "phonetic"))
            return phone.push_back({column, kindsIn(n), group}), true;
        if (contains(n, "mail") && !label && !contains(n, "display"))
            return mail.push_back({column, kindsIn(n), group}), true;
        // "Address 1 - Street" (Google), "Home Street" (Outlook), "Work City" (Thunderbird).
        if (n.rfind("address ", 0) == 0 && dash != std::string::npos) {
            const int part = addressPart(n.substr(dash + 3));
            if (part >= 0)
                return addAddress(group, part, column), true;
        }
        // "home street" and "home city" both land in the group "home ", blank included, and so
        // form one address. The rest of the name must be an address part, or the next prefix is
        // tried.
        for (const char *prefix : {"home ", "business ", "work ", "other ", "company "}) {
            if (n.rfind(prefix, 0) == 0) {
                const int part = addressPart(n.substr(std::strlen(prefix)));
                if (part >= 0)
                    return addAddress(prefix, part, column), true;
            }
        }
        if (const int part = addressPart(n); part >= 0)
            return addAddress("", part, column), true;
        return false;
    }

    // Each value column finds its label column.
    void pairLabels()
    {
        // Runs after the whole header is classified, since a label column may stand on either side
        // of its values. The group names must be equal: "phone 1 - value" finds "phone 1 - label"
        // and not "phone 2 - label".
        const auto find = [&](const std::string &group) {
            for (const auto &[name, column] : labels)
                if (!group.empty() && name == group)
                    return column;
            return -1;
        };
        for (auto *sources : {&phone, &mail})
            for (Source &s : *sources)
                s.label = find(s.group);
        for (AddressGroup &g : addresses)
            g.label = find(g.name);
    }
};

std::string_view firstNonEmpty(const std::vector<int> &columns,
                               const std::vector<std::string_view> &fields)
{
    for (const int c : columns)
        if (!fields[static_cast<std::size_t>(c)].empty())
            return fields[static_cast<std::size_t>(c)];
    return {};
}

// Empty parts leave no separator behind: "Ann", "" and "Lee" joined with a blank give "Ann Lee".
void join(std::string &out, std::string_view part, const char *separator)
{
    if (part.empty())
        return;
    if (!out.empty())
        out += separator;
    out.append(part);
}

// Line breaks as LF: the CR LF of other programs' quoted fields, and a lone CR.
std::string_view withLf(std::string_view v, std::string &buffer)
{
    if (v.find('\r') == std::string_view::npos)
        return v;
    // The result then points into `buffer` and lasts only until the buffer is used again.
    buffer.clear();
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i] != '\r')
            buffer += v[i];
        else if (i + 1 >= v.size() || v[i + 1] != '\n')
            buffer += '\n';
    return buffer;
}

// The kinds a label cell names; Google marks the preferred value with "* ".
unsigned labelKinds(std::string_view label)
{
    return kindsIn(label) | (label.substr(0, 1) == "*" ? unsigned(KindPref) : 0u);
}

// Offers of one cell: Google puts several values into one cell, "a ::: b".
void addOffers(std::vector<Offer> &offers, std::string_view cell, unsigned kinds)
{
    for (;;) {
        // For "a ::: b" the separator is found at 1, so the first value is "a" and removing 1 + 5
        // characters leaves "b". With no separator, substr takes the rest of the cell.
        const std::size_t sep = cell.find(" ::: ");
        std::string_view v = cell.substr(0, sep);
        while (!v.empty() && (v.front() == ' ' || v.back() == ' '))
            v = v.front() == ' ' ? v.substr(1) : v.substr(0, v.size() - 1);
        // Even an empty cell adds an offer, with empty text, and each value of a cell gets the
        // same kinds.
        offers.push_back({std::string(v), kinds});
        if (sep == std::string_view::npos)
            return;
        cell.remove_prefix(sep + 5);
    }
}

// What the record keeps of a row of another program's export; returns the number of values
// moved into the Description.
std::size_t mapRecord(const Mapping &m, const std::vector<std::string_view> &f, Record &r)
{
    const auto at = [&](int column) { return f[static_cast<std::size_t>(column)]; };
    // Two buffers, because `name` may point into `buffer` while withLf fills `lf`.
    std::string buffer, lf;
    std::string_view name = firstNonEmpty(m.full, f);
    if (name.empty()) {
        for (const auto *part : {&m.first, &m.middle, &m.last})
            join(buffer, firstNonEmpty(*part, f), " ");
        name = buffer;
    }
    r.set(0, withLf(name, lf));
    std::vector<std::string> moved;
    std::vector<Offer> offers;
    for (const auto &[sources, field, column] :
         {std::tuple{&m.phone, Field::Phone, 1}, std::tuple{&m.mail, Field::Mail, 2}}) {
        offers.clear();
        for (const Source &s : *sources)
            addOffers(offers, withLf(at(s.column), lf),
                      s.kinds | (s.label >= 0 ? labelKinds(at(s.label)) : 0u));
        chooseOffer(offers, field, r, column, moved);
    }
    offers.clear();
    for (const AddressGroup &g : m.addresses) {
        std::string address;
        const int formatted = g.column[Formatted];
        // An address already formatted wins over its parts; they are used only when that cell is
        // absent or empty.
        if (formatted >= 0 && !at(formatted).empty()) {
            address = at(formatted);
        } else {
            // Enum order, not column order: street "1 High St", an empty region and city "Leeds"
            // give two lines.
            for (int p = 0; p < PartCount; ++p)
                if (g.column[static_cast<std::size_t>(p)] >= 0)
                    join(address, at(g.column[static_cast<std::size_t>(p)]), "\n");
        }
        offers.push_back({std::string(withLf(address, lf)),
                          g.kinds | (g.label >= 0 ? labelKinds(at(g.label)) : 0u)});
    }
    chooseOffer(offers, Field::Address, r, 3, moved);
    // The row's own notes go in before the values left over from other fields are added to the
    // same column.
    r.set(4, withLf(firstNonEmpty(m.note, f), lf));
    return moveIntoDescription(r, moved);
}

// The separator the header line uses most: comma, semicolon or tab (a comma when none).
char separatorOf(std::string_view data)
{
    std::size_t count[3] = {};
    bool quoted = false;
    // Quoted text is passed over, line breaks included. A doubled quote flips `quoted` twice and
    // so changes nothing.
    for (const char c : data) {
        if (c == '"')
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (c == '\n' || c == '\r')
            break;
        else if (c == ',')
            ++count[0];
        else if (c == ';')
            ++count[1];
        else if (c == '\t')
            ++count[2];
    }
    const char separators[3] = {',', ';', '\t'};
    // Only a higher count replaces the leader, so ties go to the comma, then the semicolon;
    // "a;b;c" counts 0, 2, 0 and gives the semicolon.
    int best = 0;
    for (int i = 1; i < 3; ++i)
        if (count[i] > count[best])
            best = i;
    return separators[best];
}

} // namespace

void read(std::string_view data, const std::string &fileName, const RecordSink &sink,
          std::vector<std::string> &ignored, const ReadOptions &options, ReadCounts &counts)
{
    // Left in place, the mark would become part of the first header name, which would then fail
    // the exact comparisons.
    if (data.substr(0, 3) == "\xEF\xBB\xBF")
        data.remove_prefix(3);
    // Checked for the whole text up front, so the sink never gets records from a file that later
    // turns out to be invalid UTF-8.
    if (const std::size_t bad = utf8::invalidAt(data); bad != std::string_view::npos)
        throw FormatError(fileName + ": line " + std::to_string(lineAt(data, bad)) +
                              (data[bad] == '\0' ? ": a NUL character" : ": not valid UTF-8 text") +
                              " (save the file as UTF-8, or name its encoding with --encoding)",
                          lineAt(data, bad));

    // separatorOf stops at the first line break, so it has to start at the header and not at blank
    // lines before it.
    const std::size_t headerStart = data.find_first_not_of("\r\n");
    Parser parser(data, fileName,
                  options.separator
                      ? options.separator
                      : separatorOf(data.substr(
                            headerStart == std::string_view::npos ? data.size() : headerStart)));
    std::vector<std::string_view> fields;
    std::size_t line = 0;
    bool blank = false;
    bool found = false; // the header, after any blank lines
    while ((found = parser.next(fields, line, blank)) && blank) {
    }
    if (!found)
        throw FormatError(fileName + ": the file is empty; it needs at least a header line");

    Mapping m;
    m.width = fields.size();
    std::vector<std::string> names;
    for (const auto f : fields)
        names.push_back(normalise(f));
    // All labels must be there, in our order and with no extra column; case and surrounding blanks
    // do not matter.
    m.direct = names.size() == vocab::FieldLabels.size();
    for (std::size_t i = 0; i < vocab::FieldLabels.size() && m.direct; ++i)
        m.direct = names[i] == normalise(vocab::FieldLabels[i]);
    bool any = m.direct;
    if (!m.direct) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (m.classify(names[i], static_cast<int>(i)))
                any = true;
            else if (!names[i].empty())
                ignored.emplace_back(fields[i]);
        }
        m.pairLabels();
    }
    if (!any)
        throw FormatError(fileName +
                              ": line 1: the header names none of the known columns (Full Name, "
                              "Phone, EMail, Address, Description, or those of common contact "
                              "exports)",
                          1);

    // Refilled for each row, so a sink must copy what it wants to keep.
    Record record;
    while (parser.next(fields, line, blank)) {
        if (blank)
            continue;
        // Some programs end each row with one more separator than the header has.
        while (fields.size() > m.width && fields.back().empty())
            fields.pop_back();
        // Surplus empty fields are gone by now: with a header of three, "a,b,c,," passes and
        // "a,b,c,d" fails. Short rows are not padded and fail as well.
        if (fields.size() != m.width)
            throw FormatError(fileName + ": line " + std::to_string(line) + ": " +
                                  std::to_string(fields.size()) + " fields, but the header has " +
                                  std::to_string(m.width),
                              line);
        record.line = line;
        if (m.direct) {
            // Our own export: every row is a record, its texts exactly as they are.
            for (int i = 0; i < vocab::TextColumnCount; ++i)
                record.set(i, fields[static_cast<std::size_t>(i)]);
        } else {
            counts.moved += mapRecord(m, fields, record);
            // Only mapped rows are tested; in our own export a row of empty fields still reaches
            // the sink.
            if (std::all_of(std::begin(record.null), std::end(record.null),
                            [](bool null) { return null; })) {
                ++counts.emptySkipped;
                continue;
            }
        }
        sink(record, parser.position());
    }
}

} // namespace tool::csv
