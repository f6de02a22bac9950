#pragma once

#include "tools/formats/record.h"

#include <string>
#include <string_view>

namespace tool::vcard {

enum class Dialect { V40, V30 };

// The family and given name of a full name, as phones sort and show a person: "Family, Given"
// as written; else the last word is the family name, with the particles before it that belong
// to it ("van", "de", "von", …, never the first word), and the words before are the given name.
struct NameParts {
    std::string family;
    std::string given;
};
NameParts nameParts(std::string_view fullName);

// The value of an N property for a full name (family;given;;;), escaped.
std::string nameValue(std::string_view fullName);

// Appends one vCard, lines folded at 75 octets, CRLF line ends. vCard 4.0 (RFC 6350):
//   FN            the full name (empty when Null: FN is required)
//   N             family and given name from the full name (nameParts)
//   TEL;VALUE=text, EMAIL
//   ADR;LABEL="…" the whole address text in the label (RFC 6868 ^n for line breaks), and the
//                 same text as the street part, so readers without labels still show it
//   NOTE          the description
// vCard 3.0 (RFC 2426) for programs that read nothing newer: FN, N, TEL, EMAIL, ADR with
// the address as its street part and the same text as LABEL, NOTE. Null columns are left out; a
// record without any text is marked X-ZORVEK-EMPTY. A text that vCard cannot carry as it is (a
// carriage return or another control character) is also written in full as X-ZORVEK-TXTi, base64 of
// its UTF-8.
void appendCard(std::string &out, const std::string_view *txt, const bool *null,
                Dialect dialect = Dialect::V40);

// Reads vCard 2.1, 3.0 and 4.0 cards (several per file): unfolding (also over blank lines
// and CR CR LF line ends), QUOTED-PRINTABLE with CHARSET, base64 values, escapes, each card
// read whole before its values are decoded by its VERSION. The record: see toRecord in
// vcard_card.h. A line that cannot be read is skipped with a warning (refused with
// `options.strict`); a card without any text adds no record. Throws tool::FormatError naming
// `fileName`, the card and the line.
void read(std::string_view data, const std::string &fileName, const RecordSink &sink,
          const ReadOptions &options, ReadCounts &counts);

} // namespace tool::vcard
