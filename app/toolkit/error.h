#pragma once

#include "common/error.h"
#include "common/vocabulary.h"

#include <cstdint>

namespace tk {

// A failure of the toolkit layer (a control refusing a setting, a list refusing an entry):
// a signed 32-bit number and a description, like the store's errors.
class Error : public common::NumberedError {
public:
    using common::NumberedError::NumberedError;
};

// The numbers the toolkit raises.
namespace errc = vocab::errnum;

} // namespace tk
