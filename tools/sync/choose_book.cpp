/*
 * Prints the numbered list and the question on stderr, which leaves stdout untouched, and turns
 * one typed line into a zero-based index into `books`.
 */
#include "tools/sync/choose_book.h"

#include "tools/report/failure.h"
#include "tools/sync/http.h"
#include "tools/sync/url.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <unistd.h>

namespace tool::sync {

std::size_t chooseOnTerminal(const std::vector<std::pair<std::string, std::string>> &books)
{
    std::fprintf(stderr, "The server has %zu address books:\n", books.size());
    for (std::size_t i = 0; i < books.size(); ++i)
        std::fprintf(stderr, "  %zu  %s  %s\n", i + 1,
                     books[i].first.empty() ? "(no name)"
                                            : escapedForTerminal(books[i].first).c_str(),
                     displayUrl(books[i].second).c_str());
    if (::isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "Which one (1-%zu)? ", books.size());
        std::string answer;
        if (std::getline(std::cin, answer)) {
            // atol gives 0 for text that starts with no number, and the range check turns that
            // down. With 3 books, "2" returns index 1, while "0" and "4" end in the Failure below.
            const long n = std::atol(answer.c_str());
            if (n >= 1 && static_cast<std::size_t>(n) <= books.size())
                return static_cast<std::size_t>(n - 1);
        }
    }
    throw Failure("several address books: name the one to sync with --url");
}

} // namespace tool::sync
