/*
 * Reduces several phones, mail addresses or postal addresses to the one a Record column holds, and
 * turns the rest into Description lines. Kind bits and a preference are gathered for each value by
 * kindsIn and noteParameter; chooseOffer ranks the offers, fills the column and adds the losers to
 * a shared list, which moveIntoDescription writes out. That step has to follow the setting of
 * column 4, since Record::set would overwrite the added lines.
 */
#include "tools/formats/offers.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <utility>

namespace tool {
namespace {

// With several place bits set, Home wins over Work and Work over Other. Mobile and pager ignore
// the place: KindWork | KindCell gives "Mobile", while KindWork | KindFax gives "Work fax".
std::string label(Field field, unsigned k)
{
    const char *where = (k & KindHome)    ? "Home"
                        : (k & KindWork)  ? "Work"
                        : (k & KindOther) ? "Other"
                                          : "";
    std::string prefix = *where ? std::string(where) + " " : std::string();
    switch (field) {
    case Field::Phone:
        if (k & KindCell)
            return "Mobile";
        if (k & KindFax)
            return prefix.empty() ? "Fax" : prefix + "fax";
        if (k & KindPager)
            return "Pager";
        return prefix.empty() ? "Phone" : prefix + "phone";
    case Field::Mail:
        return prefix.empty() ? "E-mail" : prefix + "e-mail";
    case Field::Address:
        return prefix.empty() ? "Address" : prefix + "address";
    }
    return {};
}

// Lower is better: the preference first, then anything but a fax or pager.
std::pair<int, int> rank(Field field, const Offer &o)
{
    // INT_MAX sorts values without a preference behind those with one, so a fax with PREF=1 beats
    // a plain phone: {1, 1} is less than {INT_MAX, 0}.
    const int pref = o.pref > 0 ? o.pref : (o.kinds & KindPref) ? 1 : INT_MAX;
    // A voice or cell bit cancels the penalty, so a number marked both fax and voice ranks like a
    // phone.
    const bool faxOrPager = field == Field::Phone && (o.kinds & (KindFax | KindPager)) &&
                            !(o.kinds & (KindVoice | KindCell));
    return {pref, faxOrPager ? 1 : 0};
}

bool sameNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // std::toupper is undefined for negative values, hence the casts: bytes above 0x7F can be
    // negative in a plain char.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

// Whole words are compared, so "homepage" sets nothing, and "Business Fax" gives KindWork |
// KindFax, which is 10.
unsigned kindsIn(std::string_view text)
{
    unsigned kinds = 0;
    std::string word;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // The extra round at `i == size` supplies a space, which ends the last word.
        char c = i < text.size() ? text[i] : ' ';
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c >= 'a' && c <= 'z') {
            word += c;
            continue;
        }
        if (word == "home" || word == "personal")
            kinds |= KindHome;
        else if (word == "work" || word == "business" || word == "office")
            kinds |= KindWork;
        else if (word == "cell" || word == "mobile" || word == "iphone")
            kinds |= KindCell;
        else if (word == "fax")
            kinds |= KindFax;
        else if (word == "pager")
            kinds |= KindPager;
        else if (word == "voice")
            kinds |= KindVoice;
        else if (word == "pref")
            kinds |= KindPref;
        else if (word == "other")
            kinds |= KindOther;
        word.clear();
    }
    return kinds;
}

// The strict comparison keeps the earlier offer on a tie. Empty values are passed over whatever
// their preference.
std::size_t preferredOffer(std::span<const Offer> offers, Field field)
{
    std::size_t kept = std::string::npos;
    for (std::size_t i = 0; i < offers.size(); ++i)
        if (!offers[i].value.empty() &&
            (kept == std::string::npos || rank(field, offers[i]) < rank(field, offers[kept])))
            kept = i;
    return kept;
}

// Meant to be called for one parameter after another with the same `kinds` and `pref`, which
// accumulate over the calls.
void noteParameter(std::string_view key, std::string_view value, bool bare, unsigned &kinds,
                   int &pref)
{
    int n = 0;
    if (bare) {
        kinds |= kindsIn(key);
    } else if (sameNoCase(key, "TYPE")) {
        kinds |= kindsIn(value);
    } else if (sameNoCase(key, "PREF")) {
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // Leaves `pref` untouched when the value is not a plain number. The bound on `n` prevents
        // overflow: "1234" is read, but a fifth digit takes the return.
        for (const char c : value)
            if (c >= '0' && c <= '9' && n < 1000)
                n = n * 10 + (c - '0');
            else if (c != ' ' && c != '\t')
                return;
    }
    // The bit may come from an earlier call; once it is set, the preference is 1 even if PREF=5
    // follows.
    if (kinds & KindPref)
        n = n == 0 ? 1 : std::min(n, 1);
    // PREF=0 or no PREF leaves `n` at 0, which must not replace a real preference.
    if (n > 0 && (pref == 0 || n < pref))
        pref = n;
}

void chooseOffer(std::span<const Offer> offers, Field field, Record &r, int column,
                 std::vector<std::string> &moved)
{
    const std::size_t k = preferredOffer(offers, field);
    const Offer *kept = k == std::string::npos ? nullptr : &offers[k];
    r.set(column, kept ? std::string_view(kept->value) : std::string_view());
    // Offers are told apart by address, not by text, so a second offer with the same value as the
    // kept one is still moved.
    for (const Offer &o : offers)
        if (&o != kept && !o.value.empty())
            moved.push_back(label(field, o.kinds) + ": " + o.value);
}

std::size_t moveIntoDescription(Record &r, const std::vector<std::string> &moved)
{
    if (moved.empty())
        return 0;
    std::string &d = r.txt[4];
    // A Null column counts as empty even if its string holds leftover text, which must not end up
    // before the first moved line.
    if (r.null[4])
        d.clear();
    for (const std::string &line : moved) {
        if (!d.empty())
            d += '\n';
        d += line;
    }
    r.null[4] = d.empty();
    return moved.size();
}

} // namespace tool
