#pragma once

#include "tools/record.h"

#include <string>
#include <string_view>
#include <vector>

namespace tool::csv {

// Appends one field as RFC 4180 wants it: quoted (quotes doubled) when it holds a comma, a
// quote, a line break or leading or trailing blanks; as it is otherwise.
void appendField(std::string &out, std::string_view value);

// The header line of the files we write: the five field labels, CRLF.
void appendHeader(std::string &out);

// One record: its five fields in column order (Null as an empty view), CRLF.
void appendRow(std::string &out, const std::string_view *txt);

// Reads CSV text (UTF-8, an optional byte-order mark, CRLF or LF line ends). The first
// record is the header: our own five labels, or the usual columns of contact exports
// (first, middle and last name joined into the full name; the first phone and e-mail
// that is not empty; the parts of the first address joined by line breaks; notes).
// Throws tool::Failure naming `fileName` and the line. `ignored` receives the header
// names that feed no column.
void read(std::string_view data, const std::string &fileName, const RecordSink &sink,
          std::vector<std::string> &ignored);

} // namespace tool::csv
