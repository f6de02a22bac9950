#pragma once

// The text of a file to import: its encoding found (byte-order mark, --encoding or detection)
// and the file made UTF-8 where it is one encoding throughout.

#include <optional>
#include <string>

namespace tool {

struct ImportText {
    std::string data;                // UTF-8, without a byte-order mark
    std::string valueCharset;        // vCard: the encoding of values without CHARSET ("" = UTF-8)
    bool valueCharsetForced = false; // from --encoding: also for values that are valid UTF-8
    std::string encoding;            // for the summary: "UTF-8", "windows-1252 (detected)", …
    // vCard: the summary's text once a value was read in `valueCharset`.
    std::string valueEncoding;
    bool validUtf8 = false; // `data` was checked: valid UTF-8 without NUL
};

// First step, before the format is known: a byte-order mark, or UTF-16 / UTF-32 named by
// `forced` or detected, makes the whole file UTF-8. FormatError naming `fileName` otherwise.
ImportText decodeWideText(std::string bytes, const std::optional<std::string> &forced,
                          const std::string &fileName);

// Second step: a CSV file in another encoding is made UTF-8 in full; for a vCard file the
// encoding is kept for the values that name no CHARSET.
void decodeNarrowText(ImportText &text, bool vcard, const std::optional<std::string> &forced,
                      const std::string &fileName);

} // namespace tool
