#pragma once

// What one vCard says, property by property, and the record made of it.

#include "tools/formats/offers.h"
#include "tools/formats/record.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tool::vcard {

// A list whose elements keep their storage from one card to the next (a file has many).
template <typename T> class Values {
public:
    T &add()
    {
        if (m_used == m_items.size())
            m_items.emplace_back();
        return m_items[m_used++];
    }
    void removeLast() { --m_used; }
    void clear() { m_used = 0; }
    bool empty() const { return m_used == 0; }
    std::span<const T> all() const { return {m_items.data(), m_used}; }

private:
    std::vector<T> m_items;
    std::size_t m_used = 0;
};

// The decoded values of one card, in file order.
struct Card {
    Values<std::string> fullNames; // FN
    Values<std::string> names;     // N, its parts joined: prefix given middle family suffix
    Values<std::string> orgs;      // ORG, its parts joined by ", "
    Values<Offer> phones, mails;
    Values<Offer> addresses; // formatted: the text of ADR's LABEL, else the parts joined
    Values<Offer> labels;    // LABEL properties (vCard 2.1 and 3.0)
    Values<std::string> notes;
    std::optional<std::string> exact[5]; // X-ZORVEK-TXTi: a column carried exactly
    bool record = false;                 // X-ZORVEK-EMPTY: a record without any text
    std::string uid;                     // the first UID, as written

    void clear()
    {
        for (auto *v : {&fullNames, &names, &orgs, &notes})
            v->clear();
        for (auto *v : {&phones, &mails, &addresses, &labels})
            v->clear();
        for (auto &e : exact)
            e.reset();
        record = false;
        uid.clear();
    }
};

// Fills `r` from the card: the first non-empty FN (else N, else ORG), the phone, e-mail and
// address the record keeps (see chooseOffer), the first non-empty NOTE. An exact copy replaces
// its column while it agrees with the visible value. The values the record cannot hold are
// appended to the Description and counted in `moved`. False when the card holds no text at
// all (and is not marked as a record of ours).
bool toRecord(const Card &card, Record &r, std::uint64_t &moved);

} // namespace tool::vcard
