#pragma once

#include "tools/formats/record.h"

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

// Reads CSV text (UTF-8, an optional byte-order mark, CRLF or LF line ends; fields
// separated by `options.separator`, else by the comma, semicolon or tab the header line
// uses). The first record is the header: our own five labels (every row a record, its texts
// exactly), or the usual columns of contact exports: first, middle and last name joined into
// the full name; of several phones, e-mail addresses (also "a ::: b" in one cell) and
// addresses the preferred one, else the first that is not a fax or pager, the others moved
// into the Description; the parts of an address joined by line breaks; notes; CR LF inside
// fields as LF; rows without any text skipped. Empty fields beyond the header's are ignored.
// Throws tool::FormatError naming `fileName` and the line. `ignored` receives the header names
// that feed no column.
void read(std::string_view data, const std::string &fileName, const RecordSink &sink,
          std::vector<std::string> &ignored, const ReadOptions &options, ReadCounts &counts);

} // namespace tool::csv
