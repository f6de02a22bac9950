// The reader of the server's multistatus answers on any bytes: it reads them or fails with
// tool::Failure, every property it keeps is named "{namespace}local", and reading is the
// same twice.

#include "fuzz/fuzz_check.h"
#include "tools/report/failure.h"
#include "tools/sync/dav.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string body(reinterpret_cast<const char *>(data), size);
    tool::sync::dav::Multistatus first;
    try {
        first = tool::sync::dav::parse(body, "fuzz");
    } catch (const tool::Failure &) {
        return 0;
    }
    for (const auto &entry : first.entries)
        for (const auto &[name, prop] : entry.props)
            FUZZ_CHECK(name.size() >= 2 && name.front() == '{' &&
                           name.find('}') != std::string::npos,
                       "a property not named {namespace}local");
    const tool::sync::dav::Multistatus second = tool::sync::dav::parse(body, "fuzz");
    FUZZ_CHECK(second.entries.size() == first.entries.size() && second.syncToken == first.syncToken,
               "the same answer read twice differs");
    return 0;
}
