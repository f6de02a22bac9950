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
    bool formatted = false; // an address: the whole text (a LABEL), not parts joined
};

// Puts the value `column` keeps into `r` (Null when no offer holds text): the preferred one,
// else the first that is not a fax or pager, else the first. Every other non-empty offer is
// appended to `moved` as "Mobile: …", "Work e-mail: …".
void chooseOffer(std::span<const Offer> offers, Field field, Record &r, int column,
                 std::vector<std::string> &moved);

// Appends the moved lines to the Description, each on a line of its own after its text;
// returns how many there were.
std::size_t moveIntoDescription(Record &r, const std::vector<std::string> &moved);

} // namespace tool
