// Any bytes as a server's multistatus answer: it is read or refused with tool::Failure, and
// every href it names, joined to an address book's URL, is refused, or a URL that reads back
// the same and holds no control character; one strictly inside the book begins with its path.

#include "fuzz/fuzz_check.h"
#include "tools/report/failure.h"
#include "tools/sync/dav.h"
#include "tools/sync/url.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string body(reinterpret_cast<const char *>(data), size);
    tool::sync::dav::Multistatus ms;
    try {
        ms = tool::sync::dav::parse(body, "fuzz");
    } catch (const tool::Failure &) {
        return 0;
    }
    static const tool::sync::Url book = *tool::sync::Url::parse("https://dav.example/u/book/");
    for (const auto &e : ms.entries) {
        const auto u = book.join(e.href);
        if (!u)
            continue;
        FUZZ_CHECK(!tool::sync::hasControl(u->text()), "a joined URL holds a control character");
        const auto again = tool::sync::Url::parse(u->text());
        FUZZ_CHECK(again && *again == *u, "a joined URL does not read back the same");
        if (u->isStrictlyInside(book))
            FUZZ_CHECK(u->path().rfind(book.path(), 0) == 0 &&
                           u->path().size() > book.path().size(),
                       "a URL inside the book does not begin with its path");
    }
    return 0;
}
