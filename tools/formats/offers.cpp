#include "tools/formats/offers.h"

namespace tool {
namespace {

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

int rank(Field field, unsigned k)
{
    if (k & KindPref)
        return 0;
    if (field == Field::Phone && (k & (KindFax | KindPager)) && !(k & (KindVoice | KindCell)))
        return 2;
    return 1;
}

} // namespace

unsigned kindsIn(std::string_view text)
{
    unsigned kinds = 0;
    std::string word;
    for (std::size_t i = 0; i <= text.size(); ++i) {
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

void chooseOffer(std::span<const Offer> offers, Field field, Record &r, int column,
                 std::vector<std::string> &moved)
{
    const Offer *kept = nullptr;
    for (const Offer &o : offers)
        if (!o.value.empty() && (!kept || rank(field, o.kinds) < rank(field, kept->kinds)))
            kept = &o;
    r.set(column, kept ? std::string_view(kept->value) : std::string_view());
    for (const Offer &o : offers)
        if (&o != kept && !o.value.empty())
            moved.push_back(label(field, o.kinds) + ": " + o.value);
}

std::size_t moveIntoDescription(Record &r, const std::vector<std::string> &moved)
{
    if (moved.empty())
        return 0;
    std::string &d = r.txt[4];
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
