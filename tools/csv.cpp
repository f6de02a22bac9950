/*
 * Converts phone book records to and from CSV text. Writing quotes a field only where its content
 * calls for it and ends lines with CRLF. Reading goes in stages: the whole text is checked as
 * UTF-8, the parser cuts it into records, the header becomes a mapping from columns to the five
 * fields, and later records pass through that mapping to the sink. The parser hands out views that
 * last only until its next call, so a record must be mapped and delivered before the next is read.
 * Malformed quoting or a wrong field count ends the run with a Failure.
 */
#include "tools/csv.h"

#include "common/utf8.h"
#include "tools/cli.h"
#include "tools/files.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tool::csv {

void appendField(std::string &out, std::string_view v)
{
    // The empty test comes first because front() and back() are undefined on an empty view. An
    // empty value is written as nothing between its commas.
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
    // Copies up to and including each quote, then adds a second one. For a"b the first pass finds
    // q = 1, writes a" and another quote, and goes on at 2; the rest, b, follows, which gives
    // "a""b" with the outer quotes.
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

void appendHeader(std::string &out)
{
    // The labels go out as they are, without appendField, so a label must not hold a comma, a
    // quote or a line break.
    for (std::size_t i = 0; i < vocab::FieldLabels.size(); ++i) {
        if (i > 0)
            out += ',';
        out += vocab::FieldLabels[i];
    }
    out += "\r\n";
}

void appendRow(std::string &out, const std::string_view *txt)
{
    // `txt` must point to at least TextColumnCount views.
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
    // Keeps a view of the text and a reference to the file name, so both must outlive the parser.
    Parser(std::string_view data, const std::string &fileName) : m_data(data), m_file(fileName) {}

    // False at the end of the text. `line` is the line on which the record begins; `blank`
    // tells an empty line (no field at all) from a record of one empty field ("").
    bool next(std::vector<std::string_view> &fields, std::size_t &line, bool &blank)
    {
        fields.clear();
        if (m_pos >= m_data.size())
            return false;
        line = m_line;
        // An empty line still yields one empty field from field(), so the caller can tell it from
        // a real record only by this flag. A line holding "" starts with a quote and is therefore
        // not blank.
        blank = m_data[m_pos] == '\n' || m_data[m_pos] == '\r';
        // Views of the previous record that point into the scratch text become invalid here.
        m_scratch.clear();
        m_spans.clear();
        for (;;) {
            const bool more = field();
            if (!more)
                break;
        }
        // The views are made only now, when the record is complete: m_scratch may move in memory
        // while it grows, which would leave earlier views dangling. Offsets survive that.
        for (const Span &s : m_spans)
            fields.push_back(s.scratch ? std::string_view(m_scratch).substr(s.offset, s.length)
                                       : m_data.substr(s.offset, s.length));
        return true;
    }

    // After next() this is the offset at which the following record begins, or the size of the
    // text at its end.
    std::size_t position() const { return m_pos; }

private:
    // A field as a range of m_scratch when `scratch` is set, of m_data otherwise.
    struct Span {
        std::size_t offset, length;
        bool scratch;
    };

    [[noreturn]] void fail(std::size_t line, const std::string &text) const
    {
        throw Failure(m_file + ": line " + std::to_string(line) + ": " + text);
    }

    // Reads one field; true when a comma follows (another field of the same record).
    bool field()
    {
        const std::size_t n = m_data.size();
        const char *d = m_data.data();
        std::size_t i = m_pos;
        // Only a quote in the very first place opens a quoted field; further on in an unquoted
        // field it is an ordinary character.
        if (i < n && d[i] == '"') {
            // m_line moves on with the line breaks inside the quotes, so the opening line is kept
            // for the message about a missing closing quote.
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
                // Line breaks inside quotes belong to the field but still count as lines of the
                // file; CRLF counts once, through its LF.
                m_line += static_cast<std::size_t>(std::count(d + i, d + at, '\n'));
                // Two quotes in a row stand for one. In "a""b" the quote at 2 is followed by
                // another, so a" goes to the scratch text and reading resumes at 4; the quote at 5
                // closes the field, b is added, and the span covers the three characters a"b.
                if (at + 1 < n && d[at + 1] == '"') {
                    if (!escaped) {
                        escaped = true;
                        scratchStart = m_scratch.size();
                    }
                    m_scratch.append(d + start, at + 1 - start);
                    i = start = at + 2;
                    continue;
                }
                if (escaped) {
                    m_scratch.append(d + start, at - start);
                    m_spans.push_back({scratchStart, m_scratch.size() - scratchStart, true});
                } else {
                    // Without a doubled quote the field needs no copy and stays a range of the
                    // original text.
                    m_spans.push_back({start, at - start, false});
                }
                i = at + 1;
                break;
            }
            // After the closing quote only a comma, a line break or the end of the text may
            // follow.
            if (i < n && d[i] != ',' && d[i] != '\n' && d[i] != '\r')
                fail(m_line, "text after the closing quote of a field (a quote inside a quoted "
                             "field must be doubled)");
        } else {
            const std::size_t start = i;
            while (i < n && d[i] != ',' && d[i] != '\n' && d[i] != '\r')
                ++i;
            m_spans.push_back({start, i - start, false});
        }
        if (i >= n) {
            m_pos = n;
            return false;
        }
        if (d[i] == ',') {
            m_pos = i + 1;
            // With nothing left after the comma, another call would have no character to read, so
            // the last empty field is added here: "a," at the end of the text gives two fields.
            if (m_pos >= n) // a trailing comma at the very end: one more empty field
                m_spans.push_back({n, 0, false});
            return m_pos < n;
        }
        // End of the record: CRLF, LF or a lone CR.
        if (d[i] == '\r' && i + 1 < n && d[i + 1] == '\n')
            ++i;
        // A CRLF has already been stepped over as a pair, so it counts as one line.
        ++m_line;
        m_pos = i + 1;
        return false;
    }

    std::string_view m_data;
    const std::string &m_file;
    std::size_t m_pos = 0;
    std::size_t m_line = 1;
    std::string m_scratch;
    std::vector<Span> m_spans;
};

// Brings a header name into the form the tables below are written in: ASCII letters in lower case
// and no blanks at the ends, so "  Full   Name " becomes "full name". Bytes outside ASCII stay as
// they are.
std::string normalise(std::string_view name)
{
    std::string s;
    for (const char c : name)
        s += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const auto first = s.find_first_not_of(" \t");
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
    // Shares its value with PartCount, so a loop over the joined parts leaves it out, while the
    // column array needs PartCount + 1 places.
    Formatted = PartCount
};

// The columns of one address. The name only tells groups apart, such as "address 1" or "home "; it
// is empty for columns without a prefix.
struct AddressGroup {
    std::string name;
    std::array<int, PartCount + 1> column; // -1 when absent
};

// Expects a normalised name and returns an AddressPart, or -1 for an unknown one.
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

// Which header columns feed which field.
struct Mapping {
    bool direct = false; // our own header: column i is TXTi
    // Columns are listed in header order, so the leftmost one that is filled wins in
    // firstNonEmpty().
    std::vector<int> full, first, middle, last, phone, mail, note;
    std::vector<AddressGroup> addresses;
    std::size_t width = 0;

    void addAddress(const std::string &group, int part, int column)
    {
        // Groups keep the order in which the header first names them, and mapRecord() takes the
        // first that has content.
        auto it = std::find_if(addresses.begin(), addresses.end(),
                               [&](const AddressGroup &g) { return g.name == group; });
        if (it == addresses.end()) {
            AddressGroup g{group, {}};
            g.column.fill(-1);
            addresses.push_back(g);
            it = addresses.end() - 1;
        }
        // When two columns name the same part of a group, the first one keeps the place.
        if (it->column[static_cast<std::size_t>(part)] < 0)
            it->column[static_cast<std::size_t>(part)] = column;
    }

    // False when the name feeds nothing.
    bool classify(const std::string &n, int column)
    {
        // The order of the tests matters: whole names are compared first, then looser searches for
        // phone and mail words, and address parts last. "home phone" is thus taken as a phone
        // before the "home " prefix is looked at.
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
        // Exports put the kind of a number or address in a column of its own, such as "phone 1 -
        // type"; its text must not be taken for the number. "phonetic" is excluded below because
        // it contains "phone".
        const bool label = contains(n, "type") || contains(n, "label");
        if ((contains(n, "phone") || contains(n, "mobile") || contains(n, "cell") || n == "tel") &&
            !label && !contains(n, "fax") && !contains(n, "pager") && !contains(n, "phonetic"))
            return phone.push_back(column), true;
        if (contains(n, "mail") && !label && !contains(n, "display"))
            return mail.push_back(column), true;
        // "Address 1 - Street" (Google), "Home Street" (Outlook), "Work City" (Thunderbird).
        if (n.rfind("address ", 0) == 0) {
            // In "address 1 - street" the dash is found at 9, so the group is "address 1" and the
            // part, from 12 on, is "street".
            const auto dash = n.find(" - ");
            if (dash != std::string::npos) {
                const int part = addressPart(n.substr(dash + 3));
                if (part >= 0)
                    return addAddress(n.substr(0, dash), part, column), true;
            }
        }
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
};

// The column numbers must lie within `fields`; read() makes sure by comparing the field count with
// the header before it maps a record.
std::string_view firstNonEmpty(const std::vector<int> &columns,
                               const std::vector<std::string_view> &fields)
{
    for (const int c : columns)
        if (!fields[static_cast<std::size_t>(c)].empty())
            return fields[static_cast<std::size_t>(c)];
    return {};
}

void join(std::string &out, std::string_view part, const char *separator)
{
    if (part.empty())
        return;
    if (!out.empty())
        out += separator;
    out.append(part);
}

// Both paths set all five fields, so nothing of the previous record remains in the one that read()
// reuses.
void mapRecord(const Mapping &m, const std::vector<std::string_view> &f, Record &r)
{
    if (m.direct) {
        for (int i = 0; i < 5; ++i)
            r.set(i, f[static_cast<std::size_t>(i)]);
        return;
    }
    std::string buffer;
    std::string_view name = firstNonEmpty(m.full, f);
    if (name.empty()) {
        // Empty parts are left out together with their separator: with no middle name, the first
        // and last names are joined by a single space.
        for (const auto *part : {&m.first, &m.middle, &m.last})
            join(buffer, firstNonEmpty(*part, f), " ");
        // `name` now views `buffer`, which must stay unchanged until the name is set.
        name = buffer;
    }
    r.set(0, name);
    r.set(1, firstNonEmpty(m.phone, f));
    r.set(2, firstNonEmpty(m.mail, f));
    std::string address;
    for (const AddressGroup &g : m.addresses) {
        const int formatted = g.column[Formatted];
        // A ready-made address is preferred to the single parts of its group, which would only
        // repeat it.
        if (formatted >= 0 && !f[static_cast<std::size_t>(formatted)].empty()) {
            address = f[static_cast<std::size_t>(formatted)];
            break;
        }
        for (int p = 0; p < PartCount; ++p)
            if (g.column[static_cast<std::size_t>(p)] >= 0)
                join(address, f[static_cast<std::size_t>(g.column[static_cast<std::size_t>(p)])],
                     "\n");
        if (!address.empty())
            break;
    }
    r.set(3, address);
    r.set(4, firstNonEmpty(m.note, f));
}

} // namespace

void read(std::string_view data, const std::string &fileName, const RecordSink &sink,
          std::vector<std::string> &ignored)
{
    // Left in place, the mark would become part of the first header name and keep it from
    // matching. Positions given to the sink count from after it.
    if (data.substr(0, 3) == "\xEF\xBB\xBF")
        data.remove_prefix(3);
    // The whole text is checked before the first record is delivered, so an encoding error deep in
    // the file cannot leave a half-finished import behind.
    if (const std::size_t bad = utf8::invalidAt(data); bad != std::string_view::npos)
        throw Failure(fileName + ": line " + std::to_string(lineAt(data, bad)) +
                      (data[bad] == '\0' ? ": a NUL character" : ": not valid UTF-8 text") +
                      " (save the file as UTF-8 and try again)");

    Parser parser(data, fileName);
    std::vector<std::string_view> fields;
    std::size_t line = 0;
    bool blank = false;
    bool found = false; // the header, after any blank lines
    while ((found = parser.next(fields, line, blank)) && blank) {
    }
    if (!found)
        throw Failure(fileName + ": the file is empty; it needs at least a header line");

    Mapping m;
    m.width = fields.size();
    std::vector<std::string> names;
    for (const auto f : fields)
        names.push_back(normalise(f));
    // Our own header needs the same number of labels in the same order; case and surrounding
    // blanks do not matter. With a different count the loop below does not run, which keeps
    // names[i] in range.
    m.direct = names.size() == vocab::FieldLabels.size();
    for (std::size_t i = 0; i < vocab::FieldLabels.size() && m.direct; ++i)
        m.direct = names[i] == normalise(vocab::FieldLabels[i]);
    bool any = m.direct;
    if (!m.direct) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            // The name is reported in its original spelling. A header cell that is empty feeds
            // nothing and is not reported.
            if (m.classify(names[i], static_cast<int>(i)))
                any = true;
            else if (!names[i].empty())
                ignored.emplace_back(fields[i]);
        }
    }
    if (!any)
        throw Failure(fileName +
                      ": line 1: the header names none of the known columns (Full Name, Phone, "
                      "EMail, Address, Description, or those of common contact exports)");

    Record record;
    // Records reach the sink one by one, so a failure further down comes after earlier records
    // were already delivered; the caller must be able to drop them.
    while (parser.next(fields, line, blank)) {
        if (blank)
            continue;
        // Blank lines are skipped before this test, because they would count as records of one
        // field.
        if (fields.size() != m.width)
            throw Failure(fileName + ": line " + std::to_string(line) + ": " +
                          std::to_string(fields.size()) + " fields, but the header has " +
                          std::to_string(m.width));
        record.line = line;
        mapRecord(m, fields, record);
        sink(record, parser.position());
    }
}

} // namespace tool::csv
