// The sync's card patching on any card and any five texts (the input's first five parts
// before NUL bytes are the texts, the rest is the card): a card it can read it patches (or
// fails with tool::FormatError), in bounded time, and the patched card is readable, and a patched
// card that shows the texts is left as it is by patching it again with them.

#include "common/utf8.h"
#include "fuzz/fuzz_check.h"
#include "tools/formats/error.h"
#include "tools/sync/card.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char *>(data), size);
    tool::Record texts;
    for (int i = 0; i < vocab::TextColumnCount; ++i) {
        const std::size_t end = input.find('\0');
        // The phone book's texts are valid UTF-8.
        if (end == std::string_view::npos ||
            utf8::invalidAt(input.substr(0, end)) != std::string_view::npos)
            return 0;
        texts.set(i, input.substr(0, end));
        input.remove_prefix(end + 1);
    }
    const std::string card(input);
    std::string patched;
    try {
        // A card the sync cannot read is named and left alone; the others are patched.
        tool::sync::card::texts(card, "fuzz.vcf");
        patched = tool::sync::card::patch(card, texts, "fuzz.vcf");
    } catch (const tool::FormatError &) {
        return 0;
    }
    tool::Record shown;
    try {
        shown = tool::sync::card::texts(patched, "fuzz.vcf");
    } catch (const tool::FormatError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        FUZZ_CHECK(false, "a patched card cannot be read");
    }
    if (tool::sync::card::sameTexts(shown, texts))
        FUZZ_CHECK(tool::sync::card::patch(patched, texts, "fuzz.vcf") == patched,
                   "patching again with the texts the card shows changes the card");
    return 0;
}
