/*
 * Turns the raw bytes of an import file into UTF-8 in two steps, with the choice between CSV and
 * vCard falling in between. decodeWideText runs first, since UTF-16 or UTF-32 must be converted
 * before the content can be parsed; decodeNarrowText then completes the same ImportText. The
 * `encoding` string carries the state between them: plain "UTF-8", or a forced name ending in
 * "(--encoding)", may leave work for the second step, while other text means the data is finished.
 */
#include "tools/formats/import_text.h"

#include "common/utf8.h"
#include "tools/formats/encoding.h"
#include "tools/formats/error.h"

namespace tool {
namespace {

// Returns text only for a complete conversion; both other outcomes throw, so callers never see a
// partial result.
std::string convertWhole(std::string_view bytes, const std::string &name,
                         const std::string &fileName)
{
    std::string out;
    std::size_t bad = 0;
    switch (encoding::toUtf8(bytes, name, out, bad)) {
    case encoding::Conversion::Done:
        return out;
    case encoding::Conversion::UnknownName:
        throw FormatError("unknown encoding \"" + name + "\"", 0, 0,
                          FormatError::Kind::UnknownEncoding);
    case encoding::Conversion::InvalidBytes:
        break;
    }
    throw FormatError(fileName + ": line " + std::to_string(lineAt(bytes, bad)) + ": not valid " +
                          name + " text (name the file's encoding with --encoding)",
                      lineAt(bytes, bad));
}

// A match has to lie before the first colon, so "NOTE:charset=x" does not count. Without a colon
// the whole line is searched.
bool namesCharset(std::string_view line)
{
    const std::size_t colon = line.find(':');
    // Written as `i + 8 <= size` because `size - 8` would wrap around for a line shorter than
    // eight bytes.
    for (std::size_t i = 0; i + 8 <= line.size() && i < colon; ++i) {
        std::string word(line.substr(i, 8));
        for (char &c : word)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        if (word == "CHARSET=")
            return true;
    }
    return false;
}

} // namespace

ImportText decodeWideText(std::string bytes, const std::optional<std::string> &forced,
                          const std::string &fileName)
{
    ImportText text;
    std::string name;
    if (forced) {
        name = encoding::standardName(*forced);
        if (name.empty())
            throw FormatError("unknown encoding \"" + *forced + "\"", 0, 0,
                              FormatError::Kind::UnknownEncoding);
    }
    std::size_t mark = 0;
    const std::string bom = encoding::byteOrderMark(bytes, mark);
    // Any other forced name, such as windows-1252, outranks the mark, and the bytes then go on
    // unchanged.
    if (!bom.empty() && (name.empty() || encoding::isWide(name) || name == "UTF-8")) {
        // The mark says more than a guess; a forced UTF-16 without byte order takes the mark's.
        text.encoding = bom + " (byte-order mark)";
        text.data = bom == "UTF-8"
                        ? bytes.substr(mark)
                        : convertWhole(std::string_view(bytes).substr(mark), bom, fileName);
        return text;
    }
    if (!name.empty()) {
        text.encoding = name + " (--encoding)";
        if (encoding::isWide(name)) {
            text.data = convertWhole(bytes, name, fileName);
            return text;
        }
        // `validUtf8` stays false because these bytes were not checked; decodeNarrowText handles
        // the forced name.
        text.data = std::move(bytes);
        return text;
    }
    text.validUtf8 = utf8::invalidAt(bytes) == std::string::npos;
    if (!text.validUtf8) {
        // The sample of 65536 bytes is a multiple of four, so the cut splits no UTF-16 or UTF-32
        // code unit. A narrow guess is dropped here, and `encoding` reads "UTF-8" until
        // decodeNarrowText detects again.
        if (const std::string wide = encoding::detect(std::string_view(bytes).substr(0, 1 << 16));
            encoding::isWide(wide)) {
            text.encoding = wide + " (detected)";
            text.data = convertWhole(bytes, wide, fileName);
            return text;
        }
    }
    text.encoding = "UTF-8";
    text.data = std::move(bytes);
    return text;
}

void decodeNarrowText(ImportText &text, bool vcard, const std::optional<std::string> &forced,
                      const std::string &fileName)
{
    if (text.encoding != "UTF-8" && !(forced && text.encoding.ends_with("(--encoding)")))
        return; // a byte-order mark or a wide encoding: already UTF-8
    std::string name;
    if (forced) {
        // Not tested for "" because decodeWideText has already thrown for an unknown name,
        // provided both steps get the same `forced`.
        name = encoding::standardName(*forced);
        if (encoding::isWide(name))
            return;
    } else {
        if (text.validUtf8)
            return;
        name = encoding::detect(text.data, vcard ? namesCharset : nullptr);
        if (name.empty())
            return; // only values that name their CHARSET are not UTF-8
        text.encoding = name + " (detected)";
    }
    if (name == "UTF-8" || name == "US-ASCII")
        return; // checked as UTF-8 by the readers, with the place of a bad byte
    // Values of one vCard file can name different charsets, so `data` stays unconverted and only
    // the fallback charset is handed on.
    if (vcard) {
        text.valueCharset = name;
        text.valueCharsetForced = forced.has_value();
        if (!forced) {
            text.encoding = "UTF-8";
            text.valueEncoding = name + " (detected, for values without CHARSET)";
        }
        return;
    }
    text.data = convertWhole(text.data, name, fileName);
}

} // namespace tool
