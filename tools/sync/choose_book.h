#pragma once

// The address book to sync with, chosen on the terminal when the server has several.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tool::sync {

// Lists `books` (name, URL) on stderr and asks for one on the terminal; Failure without a
// terminal or a valid answer.
std::size_t chooseOnTerminal(const std::vector<std::pair<std::string, std::string>> &books);

} // namespace tool::sync
