#pragma once

// Character encodings of imported files: conversion to UTF-8 and detection, through ICU.

#include <cstddef>
#include <string>
#include <string_view>

namespace tool::encoding {

enum class Conversion { Done, UnknownName, InvalidBytes };

// Converts `bytes` in the encoding `name` (any name ICU knows) to UTF-8 in `out`. On a byte
// sequence the encoding does not define, stops with `badOffset` at its first byte.
Conversion toUtf8(std::string_view bytes, const std::string &name, std::string &out,
                  std::size_t &badOffset);

// ICU's standard name for `name` ("latin1" gives "ISO-8859-1"), or "" when ICU does not know it.
std::string standardName(const std::string &name);

// True for UTF-16 and UTF-32 in any byte order: encodings a whole file is in, not single values.
bool isWide(const std::string &name);

// An encoding that starts `bytes` with its byte-order mark, and the mark's length; "" when none.
std::string byteOrderMark(std::string_view bytes, std::size_t &length);

// ICU's best guess of the encoding of text that is not UTF-8: first the start of the file
// (UTF-16 and UTF-32 without a byte-order mark), then the lines that are not valid UTF-8,
// leaving out those for which `ownCharset` is true (a vCard line that names its CHARSET),
// then the start of the file; windows-1252 when the detectors cannot tell. "" when every
// line is UTF-8.
std::string detect(std::string_view bytes, bool (*ownCharset)(std::string_view line) = nullptr);

} // namespace tool::encoding
