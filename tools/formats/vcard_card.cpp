/*
 * Condenses a parsed card, whose properties may each occur several times, into one Record of five
 * columns. toRecord fills the columns first, then swaps in exact texts where they agree with the
 * visible ones, and only then appends the surplus values to the Description. That order matters,
 * because the comparison needs the Description as the card's note gave it.
 */
#include "tools/formats/vcard_card.h"

namespace tool::vcard {
namespace {

std::string_view firstNonEmpty(const Values<std::string> &values)
{
    for (const std::string &v : values.all())
        if (!v.empty())
            return v;
    return {};
}

bool isControl(unsigned char c)
{
    return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F;
}

// An exact text as the visible property carries it: CR LF and a lone CR as a line break,
// other control characters left out.
std::string visibleForm(std::string_view v)
{
    // Both "a\r\nb" and "a\rb" become "a\nb": a CR before LF is dropped, and the LF itself is
    // copied in the next round.
    std::string out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (c == '\r') {
            if (i + 1 >= v.size() || v[i + 1] != '\n')
                out += '\n';
        } else if (!isControl(static_cast<unsigned char>(c))) {
            out += c;
        }
    }
    return out;
}

// The addresses as offers: a LABEL property (the formatted address) stands for an ADR without
// a LABEL parameter, the one of the same kind first.
std::span<const Offer> addressOffers(const Card &card, std::vector<Offer> &scratch)
{
    // The result points into `card` or `scratch`, so both must outlive its use.
    if (card.labels.empty())
        return card.addresses.all();
    if (card.addresses.empty())
        return card.labels.all();
    const auto labels = card.labels.all();
    std::vector<bool> used(labels.size(), false);
    // The first pass wants the same Home, Work and Other bits and ignores the rest, so a label
    // marked work and pref fits a work address; the second takes any unused label. `used` keeps
    // one label from serving two addresses.
    const auto take = [&](unsigned kinds) -> const Offer * {
        constexpr unsigned where = KindHome | KindWork | KindOther;
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t i = 0; i < labels.size(); ++i)
                if (!used[i] && !labels[i].value.empty() &&
                    (pass == 1 || (labels[i].kinds & where) == (kinds & where))) {
                    used[i] = true;
                    return &labels[i];
                }
        return nullptr;
    };
    scratch.assign(card.addresses.all().begin(), card.addresses.all().end());
    // Only the text is replaced; the address keeps its own kinds and preference for the ranking.
    for (Offer &o : scratch)
        if (!o.formatted)
            if (const Offer *label = take(o.kinds))
                o.value = label->value;
    return scratch;
}

} // namespace

bool toRecord(const Card &card, Record &r, std::uint64_t &moved)
{
    // clear() leaves `line` and `card` alone, so values the caller put there survive.
    r.clear();
    std::string_view name = firstNonEmpty(card.fullNames);
    if (name.empty())
        name = firstNonEmpty(card.names);
    if (name.empty())
        name = firstNonEmpty(card.orgs);
    r.set(0, name);
    std::vector<std::string> rest;
    std::vector<Offer> scratch;
    chooseOffer(card.phones.all(), Field::Phone, r, 1, rest);
    chooseOffer(card.mails.all(), Field::Mail, r, 2, rest);
    chooseOffer(addressOffers(card, scratch), Field::Address, r, 3, rest);
    r.set(4, firstNonEmpty(card.notes));
    // An exact text counts only while the visible one still matches it, so a changed visible value
    // wins. Null columns take part too: an exact text of control characters alone has an empty
    // visible form and is restored here.
    for (int i = 0; i < vocab::TextColumnCount; ++i)
        if (card.exact[i] && visibleForm(*card.exact[i]) == r.txt[i])
            r.set(i, *card.exact[i]);
    moved += moveIntoDescription(r, rest);
    r.uid = card.uid;
    // With `card.record` set, even a record of five Null columns is kept; otherwise one column
    // with text is needed.
    if (card.record)
        return true;
    for (int i = 0; i < vocab::TextColumnCount; ++i)
        if (!r.null[i])
            return true;
    return false;
}

} // namespace tool::vcard
