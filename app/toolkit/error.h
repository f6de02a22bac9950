#pragma once

#include "common/error.h"

#include <cstdint>

namespace tk {

// A failure of the toolkit layer (a control refusing a setting, a list refusing an entry):
// a signed 32-bit number and a description, like the store's errors.
class Error : public common::NumberedError {
public:
    using common::NumberedError::NumberedError;
};

namespace errc {
inline constexpr std::int32_t InvalidPropertyValue = 380;
inline constexpr std::int32_t TextReadOnly = 383; // a list-only drop-down given an unlisted text
} // namespace errc

} // namespace tk
