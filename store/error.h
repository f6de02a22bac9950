#pragma once

#include "common/error.h"

#include <cstdint>

namespace store {

// Every failure of the store is raised as this: a signed 32-bit number and a description
// that names the operation, the file, the cause in plain words and, where SQLite was
// involved, SQLite's own text.
class Error : public common::NumberedError {
public:
    using common::NumberedError::NumberedError;
};

// Numbers of the store's own checks (not SQLite result codes, which are all below 0x10000).
namespace errc {
inline constexpr std::int32_t FileMissing = -2147217900;   // no such file
inline constexpr std::int32_t NotAFile = -2147217901;      // a folder or other non-file
inline constexpr std::int32_t AccessDenied = -2147217902;  // the file cannot be read
inline constexpr std::int32_t EmptyFile = -2147217903;     // 0 bytes
inline constexpr std::int32_t JetFile = -2147217904;       // an old Access/Jet file
inline constexpr std::int32_t NotADatabase = -2147217905;  // unknown content
inline constexpr std::int32_t TableMissing = -2147217906;  // no TBL_PERSON
inline constexpr std::int32_t BadSchema = -2147217907;     // TBL_PERSON of the wrong shape
inline constexpr std::int32_t RowGone = -2147217908;       // update/delete changed no row
inline constexpr std::int32_t Truncated = -2147217909;     // shorter than its header says
inline constexpr std::int32_t TooLarge = -2147217910;      // beyond what memory can hold
inline constexpr std::int32_t ReadFailed = -2147217911;    // the file's first bytes unreadable
inline constexpr std::int32_t KeyOutOfRange = -2147217912; // a key outside 32 bits
inline constexpr std::int32_t NotWritable = -2147217920;   // the file or its folder read-only
inline constexpr std::int32_t NoCurrentRecord = 3021;      // BOF or EOF, or a deleted row
inline constexpr std::int32_t ItemNotFound = 3265;         // no field of that name
inline constexpr std::int32_t BadArgument = 3001;          // an argument of the wrong kind
inline constexpr std::int32_t NotOpen = 3704;              // the object is closed
inline constexpr std::int32_t AlreadyOpen = 3705;          // the object is already open
} // namespace errc

} // namespace store
