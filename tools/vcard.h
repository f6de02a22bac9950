#pragma once

#include "tools/record.h"

#include <string>
#include <string_view>

namespace tool::vcard {

// Appends one vCard 4.0 (RFC 6350), lines folded at 75 octets, CRLF line ends:
//   FN            the full name (empty when Null: FN is required)
//   TEL;VALUE=text, EMAIL
//   ADR;LABEL="…" the whole address text in the label (RFC 6868 ^n for line breaks), and the
//                 same text as the street part, so readers without labels still show it
//   NOTE          the description
// Null columns are left out. A text that vCard cannot carry as it is (a carriage return or
// another control character) is also written in full as X-ZORVEK-TXTi, base64 of its UTF-8.
void appendCard(std::string &out, const std::string_view *txt, const bool *null);

// Reads vCard 2.1, 3.0 and 4.0 cards (several per file): unfolding, QUOTED-PRINTABLE with
// CHARSET, base64 values, escapes. FN (or else N) gives the full name; the first TEL, the
// first EMAIL; the address from ADR's LABEL, else a LABEL property, else the ADR parts
// joined by line breaks; the first NOTE. Throws tool::Failure naming `fileName`, the card
// and the line.
void read(std::string_view data, const std::string &fileName, const RecordSink &sink);

} // namespace tool::vcard
