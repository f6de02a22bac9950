#pragma once

// What one vCard says, property by property, and the record made of it.

#include "tools/offers.h"
#include "tools/record.h"

#include <optional>
#include <string>
#include <vector>

namespace tool::vcard {

// The decoded values of one card, in file order.
struct Card {
    std::vector<std::string> fullNames; // FN
    std::vector<std::string> names;     // N, its parts joined: prefix given middle family suffix
    std::vector<std::string> orgs;      // ORG, its parts joined by ", "
    std::vector<Offer> phones, mails;
    struct Address {
        Offer offer;    // the text of ADR's LABEL, else its parts joined by line breaks
        bool fromLabel; // the text came from the LABEL parameter
    };
    std::vector<Address> addresses;
    std::vector<Offer> labels; // LABEL properties (vCard 2.1 and 3.0)
    std::vector<std::string> notes;
    std::optional<std::string> exact[5]; // X-ZORVEK-TXTi: a column carried exactly
    bool record = false;                 // X-ZORVEK-EMPTY: a record without any text

    void clear() { *this = Card(); }
};

// Fills `r` from the card: the first non-empty FN (else N, else ORG), the phone, e-mail and
// address the record keeps (see chooseOffer), the first non-empty NOTE. An exact copy replaces
// its column while it agrees with the visible value. The values the record cannot hold are
// appended to the Description; returns how many. False when the card holds no text at all
// (and is not marked as a record of ours).
bool toRecord(const Card &card, Record &r, std::uint64_t &moved);

} // namespace tool::vcard
