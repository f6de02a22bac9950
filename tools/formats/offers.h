#pragma once

// Several values for a column that holds one (phones, e-mail addresses, addresses): which one
// the column keeps, and the others moved into the Description, named by their kind.

#include "tools/formats/record.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

// The kinds a value is marked with (vCard TYPE, a CSV column's name or label), as bits.
enum Kind : unsigned {
    KindHome = 1,
    KindWork = 2,
    KindCell = 4,
    KindFax = 8,
    KindPager = 16,
    KindVoice = 32,
    KindPref = 64,
    KindOther = 128,
};

// The kinds named by the words of `text` ("cell", "WORK", "voice,pref", "Business Fax"), in
// any case, separated by anything that is not a letter.
unsigned kindsIn(std::string_view text);

enum class Field { Phone, Mail, Address };

struct Offer {
    std::string value;
    unsigned kinds = 0;
    int pref = 0;           // vCard PREF=n (KindPref counts as 1); 0: none
    bool formatted = false; // an address: the whole text (a LABEL), not parts joined
};

// The offer a column keeps, of those that hold text: the one with the lowest preference (PREF),
// else the first that is not a fax or pager, else the first; npos when none holds text.
std::size_t preferredOffer(std::span<const Offer> offers, Field field);

// What a vCard parameter says of a value's kinds and preference: the kinds of TYPE values
// and of bare vCard 2.1 types, PREF=n (TYPE=pref and a bare PREF as 1), the lowest kept.
void noteParameter(std::string_view key, std::string_view value, bool bare, unsigned &kinds,
                   int &pref);

// Puts the value `column` keeps into `r` (Null when no offer holds text): see preferredOffer. Every
// other non-empty offer is appended to `moved` as "Mobile: …", "Work e-mail: …".
void chooseOffer(std::span<const Offer> offers, Field field, Record &r, int column,
                 std::vector<std::string> &moved);

// Appends the moved lines to the Description, each on a line of its own after its text;
// returns how many there were.
std::size_t moveIntoDescription(Record &r, const std::vector<std::string> &moved);

} // namespace tool
