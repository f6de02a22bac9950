// Cards of the sync: reading the shown texts, new cards and patched cards.

#include "tools/sync/card.h"

#include "tools/formats/offers.h"
#include "tools/formats/vcard.h"
#include "tools/formats/vcard_line_reader.h"
#include "tools/formats/vcard_lines.h"

#include <QByteArray>

#include <optional>
#include <vector>

namespace tool::sync::card {
namespace {

using vcard::appendFolded;
using vcard::findUnquoted;
using vcard::upper;

// One content line: its text as it stood in the card (folded) and its parts, unfolded.
struct Line {
    std::string physical; // with its line ends
    std::string group;    // "item1" of "item1.TEL", kept as written
    std::string name;     // upper case
    std::vector<std::string> params;
    std::string value;
    bool property = false;
};

void split(Line &l, const std::string &logical)
{
    const auto colon = findUnquoted(logical, ':');
    if (colon == std::string::npos)
        return;
    l.property = true;
    l.value = logical.substr(colon + 1);
    const std::string head = logical.substr(0, colon);
    std::size_t semi = findUnquoted(head, ';');
    std::string name = head.substr(0, semi);
    if (const auto dot = name.rfind('.'); dot != std::string::npos) {
        l.group = name.substr(0, dot);
        name.erase(0, dot + 1);
    }
    l.name = upper(name);
    while (semi != std::string::npos) {
        const std::size_t next = findUnquoted(head, ';', semi + 1);
        l.params.push_back(
            head.substr(semi + 1, next == std::string::npos ? std::string::npos : next - semi - 1));
        semi = next;
    }
}

// The card's content lines, each with its text as it stands in the card.
std::vector<Line> lines(const std::string &card)
{
    std::vector<Line> out;
    vcard::LineReader reader(card);
    vcard::ContentLine c;
    while (reader.next(c)) {
        Line l;
        l.physical = card.substr(c.begin, c.end - c.begin);
        split(l, std::string(c.text));
        out.push_back(std::move(l));
    }
    return out;
}

// True when the value holds no text: blanks, and for a structured value its separators.
bool emptyValue(const Line &l)
{
    const bool structured = l.name == "ADR" || l.name == "N";
    for (const char c : l.value)
        if (c != ' ' && c != '\t' && !(structured && c == ';'))
            return false;
    return true;
}

// Index of the line shown for `name`, of those that hold text: by the import's rule of the
// preferred value (see tool::preferredOffer) when `byPreference`, else the first.
std::optional<std::size_t> chosen(const std::vector<Line> &ls, const std::string &name,
                                  bool byPreference)
{
    std::vector<Offer> offers;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < ls.size(); ++i) {
        if (!ls[i].property || ls[i].name != name)
            continue;
        Offer o;
        o.value = emptyValue(ls[i]) ? "" : "x";
        if (byPreference)
            for (const auto &p : ls[i].params) {
                const std::size_t eq = p.find('=');
                const std::string_view param(p);
                noteParameter(param.substr(0, eq),
                              eq == std::string::npos ? std::string_view() : param.substr(eq + 1),
                              eq == std::string::npos, o.kinds, o.pref);
            }
        offers.push_back(std::move(o));
        at.push_back(i);
    }
    const std::size_t k = preferredOffer(offers, name == "TEL" ? Field::Phone : Field::Mail);
    if (k == std::string::npos)
        return std::nullopt;
    return at[k];
}

std::optional<std::size_t> exactCopy(const std::vector<Line> &ls, int column)
{
    const std::string name =
        std::string(vocab::ExactTextProperty) + static_cast<char>('0' + column);
    for (std::size_t i = 0; i < ls.size(); ++i)
        if (ls[i].property && ls[i].name == name)
            return i;
    return std::nullopt;
}

// What the writer makes of a text that holds control characters: line breaks for CR LF and
// lone CR, the others left out.
std::string flattened(const std::string &s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '\r') {
            if (i + 1 >= s.size() || s[i + 1] != '\n')
                out += '\n';
        } else if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
            continue;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

Record readOne(const std::string &text, const std::string &name)
{
    Record r;
    bool got = false;
    ReadOptions options;
    options.strict = true; // a card the reader would only half take is named, not synced
    ReadCounts counts;
    vcard::read(
        text, name,
        [&](Record &rec, std::size_t) {
            if (!got)
                r = rec;
            got = true;
        },
        options, counts);
    return r;
}

std::string versionLine(const std::vector<Line> &ls)
{
    for (const auto &l : ls)
        if (l.property && l.name == "VERSION")
            return l.physical;
    return {};
}

Line made(const std::string &logical)
{
    Line l;
    appendFolded(l.physical, logical);
    split(l, logical);
    return l;
}

std::string joined(const Line &l, const std::vector<std::string> &params, const std::string &value)
{
    std::string s = l.group.empty() ? std::string() : l.group + ".";
    s += l.name;
    for (const auto &p : params)
        s += ";" + p;
    return s + ":" + value;
}

// The writer's lines for one text: the property and, when needed, the exact copy.
struct Written {
    std::optional<Line> property;
    std::optional<Line> exact;
};

Written written(int column, const std::string &text, const char *property)
{
    std::string_view txt[vocab::TextColumnCount];
    bool null[vocab::TextColumnCount] = {true, true, true, true, true};
    txt[column] = text;
    null[column] = false;
    std::string out;
    vcard::appendCard(out, txt, null);
    Written w;
    for (Line &l : lines(out)) {
        if (!l.property)
            continue;
        if (l.name == property)
            w.property = std::move(l);
        else if (l.name.rfind(vocab::ExactTextProperty, 0) == 0)
            w.exact = std::move(l);
    }
    return w;
}

std::vector<std::string> keptParams(const Line &l, std::initializer_list<const char *> dropped)
{
    std::vector<std::string> kept;
    for (const auto &p : l.params) {
        const std::string u = upper(p);
        const std::string k = u.substr(0, u.find('='));
        bool drop = k == "ENCODING" || k == "CHARSET" || k == "VALUE" || u == "QUOTED-PRINTABLE" ||
                    u == "BASE64" || u == "B";
        for (const char *d : dropped)
            drop = drop || k == d;
        if (!drop)
            kept.push_back(p);
    }
    return kept;
}

} // namespace

bool sameTexts(const Record &a, const Record &b)
{
    for (int i = 0; i < vocab::TextColumnCount; ++i)
        if (a.null[i] != b.null[i] || (!a.null[i] && a.txt[i] != b.txt[i]))
            return false;
    return true;
}

Record texts(const std::string &card, const std::string &name)
{
    const std::vector<Line> ls = lines(card);
    std::string shown = "BEGIN:VCARD\r\n" + versionLine(ls);
    std::string exact;
    const auto add = [&](std::optional<std::size_t> i) {
        if (i)
            shown += ls[*i].physical;
    };
    add(chosen(ls, "FN", false));
    add(chosen(ls, "N", false));
    add(chosen(ls, "TEL", true));
    add(chosen(ls, "EMAIL", true));
    add(chosen(ls, "ADR", true));
    add(chosen(ls, "LABEL", false));
    add(chosen(ls, "NOTE", false));
    for (int c = 0; c < vocab::TextColumnCount; ++c)
        if (const auto i = exactCopy(ls, c))
            exact += ls[*i].physical;
    Record visible = readOne(shown + "END:VCARD\r\n", name);
    if (exact.empty())
        return visible;
    // An exact copy counts only while it still matches the text shown: another program that
    // changed the text kept our copy without knowing what it is.
    const Record full = readOne(shown + exact + "END:VCARD\r\n", name);
    for (int c = 0; c < vocab::TextColumnCount; ++c)
        if (!full.null[c] && flattened(full.txt[c]) == (visible.null[c] ? "" : visible.txt[c]))
            visible.set(c, full.txt[c]);
    return visible;
}

std::string make(const Record &r, const std::string &uid)
{
    std::string_view txt[vocab::TextColumnCount];
    for (int i = 0; i < vocab::TextColumnCount; ++i)
        txt[i] = r.txt[i];
    std::string out;
    vcard::appendCard(out, txt, r.null);
    const std::string head = "VERSION:4.0\r\n";
    out.insert(out.find(head) + head.size(), "UID:" + uid + "\r\n");
    return out;
}

std::string patch(const std::string &card, const Record &r, const std::string &cardName)
{
    std::vector<Line> ls = lines(card);
    std::string version;
    for (const auto &l : ls)
        if (l.property && l.name == "VERSION")
            version = l.value;
    const bool v4 = version.find("4.0") != std::string::npos;
    const Record now = texts(card, cardName);
    std::size_t end = ls.size();
    for (std::size_t i = 0; i < ls.size(); ++i)
        if (ls[i].property && upper(ls[i].value) == "VCARD" && ls[i].name == "END")
            end = i;
    std::vector<Line> added;
    std::vector<bool> removed(ls.size(), false);

    for (int c = 0; c < vocab::TextColumnCount; ++c) {
        if (now.null[c] == r.null[c] && (r.null[c] || now.txt[c] == r.txt[c]))
            continue;
        if (const auto x = exactCopy(ls, c))
            removed[*x] = true;
        using vocab::TextColumn;
        const TextColumn column = static_cast<TextColumn>(c);
        const char *prop = vocab::VCardProperties[std::size_t(c)];
        const auto target = chosen(ls, prop,
                                   column == TextColumn::Phone || column == TextColumn::EMail ||
                                       column == TextColumn::Address);
        if (r.null[c] && column != TextColumn::FullName) {
            if (target)
                removed[*target] = true;
            if (column == TextColumn::Address)
                if (const auto label = chosen(ls, "LABEL", false))
                    removed[*label] = true;
            continue;
        }
        const std::string text = r.null[c] ? std::string() : r.txt[c];
        const Written w = written(c, text, prop);
        if (w.exact)
            added.push_back(*w.exact);
        if (!target) {
            if (w.property)
                added.push_back(*w.property);
            continue;
        }
        Line &t = ls[*target];
        std::vector<std::string> params = keptParams(t, {"LABEL"});
        if (column == TextColumn::Phone && v4)
            params.push_back("VALUE=text");
        if (column == TextColumn::Address && v4)
            for (const auto &p : w.property->params)
                if (upper(p).rfind("LABEL=", 0) == 0)
                    params.push_back(p);
        t = made(joined(t, params, w.property ? w.property->value : std::string()));
        if (column == TextColumn::Address && !v4) {
            // Older cards may carry the address text as a LABEL property of its own.
            if (const auto label = chosen(ls, "LABEL", false)) {
                const Written note = written(
                    vocab::indexOf(TextColumn::Description), text,
                    vocab::VCardProperties[std::size_t(vocab::indexOf(TextColumn::Description))]);
                Line &l = ls[*label];
                l = made(joined(l, keptParams(l, {}), note.property->value));
            }
        }
    }

    // N: 3.0 servers refuse a card without one, and phones sort and show people by it. The
    // card's own is kept while the full name stays; a new full name gets its N anew.
    const std::string fullName = r.null[0] ? std::string() : r.txt[0];
    // The card's N with text, else its first N at all (an empty one, as a card without a
    // full name has): a card never gets a second.
    std::optional<std::size_t> n = chosen(ls, "N", false);
    for (std::size_t i = 0; !n && i < ls.size(); ++i)
        if (ls[i].property && ls[i].name == "N")
            n = i;
    if (n) {
        if (now.null[0] != r.null[0] || now.txt[0] != fullName)
            ls[*n] = made(joined(ls[*n], keptParams(ls[*n], {}), vcard::nameValue(fullName)));
    } else {
        added.insert(added.begin(), made("N:" + vcard::nameValue(fullName)));
    }

    const auto assemble = [&]() {
        std::string out;
        // A card's last line may lack its line end (a card cut short): an added line must
        // not run on from it.
        const auto addAll = [&]() {
            if (!out.empty() && out.back() != '\n' && out.back() != '\r')
                out += "\r\n";
            for (const auto &a : added)
                out += a.physical;
        };
        for (std::size_t i = 0; i < ls.size(); ++i) {
            if (i == end)
                addAll();
            if (!removed[i])
                out += ls[i].physical;
        }
        if (end == ls.size())
            addAll();
        return out;
    };
    std::string out = assemble();
    // What this card's version cannot carry as written goes in as an exact copy.
    const Record check = texts(out, cardName);
    bool more = false;
    for (int c = 0; c < vocab::TextColumnCount; ++c) {
        if (r.null[c] || (!check.null[c] && check.txt[c] == r.txt[c]))
            continue;
        const std::string b64 = QByteArray(r.txt[c].data(), static_cast<qsizetype>(r.txt[c].size()))
                                    .toBase64()
                                    .toStdString();
        added.push_back(
            made(std::string(vocab::ExactTextProperty) + static_cast<char>('0' + c) + ":" + b64));
        more = true;
    }
    return more ? assemble() : out;
}

bool isGroup(const std::string &card)
{
    for (const auto &l : lines(card))
        if (l.property && (l.name == "KIND" || l.name == "X-ADDRESSBOOKSERVER-KIND") &&
            upper(l.value).rfind("GROUP", 0) == 0)
            return true;
    return false;
}

std::string uid(const std::string &card)
{
    for (const auto &l : lines(card))
        if (l.property && l.name == "UID") {
            std::string v = l.value;
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
                v.pop_back();
            return v;
        }
    return {};
}

} // namespace tool::sync::card
