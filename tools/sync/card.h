#pragma once

// The cards of the sync: what a card shows in the phone book's five texts, a new card for a
// record, and a card as last seen with only the changed texts rewritten (everything the
// phone book has no field for is kept as it was).

#include "tools/formats/record.h"

#include <string>

namespace tool::sync::card {

// The five texts of a card, read by the tool's vCard reader from the properties the phone
// book shows: FN (or N), the TEL and EMAIL marked preferred (else the first), the first ADR
// or LABEL, the first NOTE. Throws tool::FormatError naming `name` when the card cannot be read.
Record texts(const std::string &card, const std::string &name);

// A new vCard 4.0 for the texts, with the UID given (and an N made from the full name).
std::string make(const Record &r, const std::string &uid);

// `card` with the texts that differ from `r` rewritten in place, keeping the groups and
// parameters of the lines it changes; its N made anew when the full name changed, added when
// it has none. A text the card's version cannot carry as it is is added in full as the
// tool's exact copy.
std::string patch(const std::string &card, const Record &r, const std::string &name);

// True for a card that stands for a group of cards, not a person (KIND:group, or the older
// X-ADDRESSBOOKSERVER-KIND:group).
bool isGroup(const std::string &card);

// The card's UID ("" when it has none).
std::string uid(const std::string &card);

bool sameTexts(const Record &a, const Record &b);

} // namespace tool::sync::card
