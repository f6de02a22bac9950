#pragma once

// A new address book in the user's address-book home, for a user who has none yet.

#include "tools/sync/http.h"

#include <string>

namespace tool::sync {

// Makes the address book `name` under `home` (its URL: the name's letters and digits, in
// lower case) with an extended MKCOL, or with a plain MKCOL and a PROPPATCH on servers that
// make plain collections; returns its URL. Failure when the server refuses, or has something
// there already.
std::string makeAddressBook(Http &http, const std::string &home, const std::string &name);

// The last part of the new book's URL for `name`.
std::string bookSegment(const std::string &name);

} // namespace tool::sync
