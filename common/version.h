#pragma once

// The version of the phone book and its tool, one definition: the project's version in the
// top-level CMakeLists.txt, handed to the code as ZORVEK_VERSION by the zorvek_common target.
#ifndef ZORVEK_VERSION
#error "ZORVEK_VERSION is not defined: link the zorvek_common target"
#endif

namespace common {
inline constexpr char Version[] = ZORVEK_VERSION;
} // namespace common
