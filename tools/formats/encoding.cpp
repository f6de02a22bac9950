/*
 * Finds out the encoding of a text and converts it to UTF-8 with the help of ICU. byteOrderMark
 * looks for a mark at the start, detect guesses from the content, and toUtf8 converts from a named
 * encoding, through pieces of UTF-16. Callers learn of trouble through return values: an empty
 * name, or a Conversion other than Done. The functions share no state; ICU handles are opened per
 * call, and the unique_ptr deleters close them on every way out.
 */
#include "tools/formats/encoding.h"

#include "common/utf8.h"

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>

#include <memory>

namespace tool::encoding {
namespace {

struct CloseConverter {
    void operator()(UConverter *c) const { ucnv_close(c); }
};
struct CloseDetector {
    void operator()(UCharsetDetector *d) const { ucsdet_close(d); }
};

void appendUtf8(std::string &out, char32_t cp)
{
    char bytes[4];
    out.append(bytes, static_cast<std::size_t>(utf8::encode(cp, bytes)));
}

// ICU's names of the encodings a match may report, best first; UTF-8 left out.
std::string best(std::string_view sample, bool wideOnly)
{
    if (sample.empty())
        return {};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, CloseDetector> detector(ucsdet_open(&status));
    if (U_FAILURE(status))
        return {};
    // The detector keeps a pointer to the sample and owns the matches, so both must live until the
    // names are copied.
    ucsdet_setText(detector.get(), sample.data(), static_cast<int32_t>(sample.size()), &status);
    int32_t count = 0;
    const UCharsetMatch **matches = ucsdet_detectAll(detector.get(), &count, &status);
    if (U_FAILURE(status))
        return {};
    for (int32_t i = 0; i < count; ++i) {
        UErrorCode s = U_ZERO_ERROR;
        const std::string name = ucsdet_getName(matches[i], &s);
        const int32_t confidence = ucsdet_getConfidence(matches[i], &s);
        if (U_FAILURE(s) || name == "UTF-8")
            continue;
        // Only the best match other than UTF-8 counts here: when it is not wide, or below 50, the
        // answer is empty even if a wide one follows.
        if (wideOnly)
            return isWide(name) && confidence >= 50 ? name : std::string();
        if (!isWide(name))
            return name;
    }
    return {};
}

} // namespace

Conversion toUtf8(std::string_view bytes, const std::string &name, std::string &out,
                  std::size_t &badOffset)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, CloseConverter> conv(ucnv_open(name.c_str(), &status));
    if (U_FAILURE(status))
        return Conversion::UnknownName;
    // By default ICU replaces bytes it cannot convert and carries on; stopping is what makes
    // InvalidBytes and its offset possible.
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    out.clear();
    out.reserve(bytes.size() + bytes.size() / 4);
    const char *source = bytes.data();
    const char *const end = source + bytes.size();
    UChar buffer[8192];
    char16_t lead = 0; // a high surrogate at the end of the previous piece
    for (;;) {
        UChar *target = buffer;
        status = U_ZERO_ERROR;
        // ICU moves `source` on, so the next round continues where a full buffer stopped this one.
        // The flush flag is true because all the input is here from the start.
        ucnv_toUnicode(conv.get(), &target, buffer + 8192, &source, end, nullptr, true, &status);
        for (const UChar *u = buffer; u < target; ++u) {
            const char16_t c = *u;
            if (lead) {
                if (c >= 0xDC00 && c <= 0xDFFF) {
                    // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                    appendUtf8(out, 0x10000 + ((char32_t(lead) - 0xD800) << 10) + (c - 0xDC00));
                    lead = 0;
                    continue;
                }
                appendUtf8(out, 0xFFFD);
                lead = 0;
            }
            if (c >= 0xD800 && c <= 0xDBFF)
                lead = c;
            else
                appendUtf8(out, c >= 0xDC00 && c <= 0xDFFF ? 0xFFFD : c);
        }
        // A full buffer also counts as U_FAILURE, so it has to be tested first.
        if (status == U_BUFFER_OVERFLOW_ERROR)
            continue;
        if (U_FAILURE(status)) {
            char invalid[32];
            int8_t length = sizeof invalid;
            UErrorCode s = U_ZERO_ERROR;
            ucnv_getInvalidChars(conv.get(), invalid, &length, &s);
            // `source` stands behind the rejected bytes: with 10 bytes read and 2 of them invalid,
            // badOffset is 8.
            const auto read = static_cast<std::size_t>(source - bytes.data());
            badOffset = U_SUCCESS(s) && static_cast<std::size_t>(length) <= read
                            ? read - static_cast<std::size_t>(length)
                            : read;
            return Conversion::InvalidBytes;
        }
        break;
    }
    if (lead)
        appendUtf8(out, 0xFFFD);
    return Conversion::Done;
}

std::string standardName(const std::string &name)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, CloseConverter> conv(ucnv_open(name.c_str(), &status));
    if (U_FAILURE(status))
        return {};
    status = U_ZERO_ERROR;
    const char *own = ucnv_getName(conv.get(), &status);
    if (U_FAILURE(status) || !own)
        return {};
    // Tries MIME names before IANA's; ICU's own name is the fallback.
    for (const char *standard : {"MIME", "IANA"}) {
        status = U_ZERO_ERROR;
        const char *known = ucnv_getStandardName(own, standard, &status);
        if (U_SUCCESS(status) && known && *known)
            return known;
    }
    return own;
}

bool isWide(const std::string &name)
{
    return name.rfind("UTF-16", 0) == 0 || name.rfind("UTF-32", 0) == 0;
}

std::string byteOrderMark(std::string_view b, std::size_t &length)
{
    const auto starts = [&](std::string_view mark) { return b.substr(0, mark.size()) == mark; };
    using namespace std::string_view_literals;
    if (starts("\xEF\xBB\xBF"sv))
        return length = 3, "UTF-8";
    // The UTF-32LE mark begins with the two bytes of the UTF-16LE mark, so the longer one must be
    // tried first.
    if (starts("\xFF\xFE\0\0"sv))
        return length = 4, "UTF-32LE";
    if (starts("\0\0\xFE\xFF"sv))
        return length = 4, "UTF-32BE";
    if (starts("\xFF\xFE"sv))
        return length = 2, "UTF-16LE";
    if (starts("\xFE\xFF"sv))
        return length = 2, "UTF-16BE";
    length = 0;
    return {};
}

std::string detect(std::string_view bytes, bool (*ownCharset)(std::string_view line))
{
    // Wide encodings are settled first, since the search for lines below works on single bytes.
    if (std::string wide = best(bytes.substr(0, 1 << 16), true); !wide.empty())
        return wide;
    // The lines that are not UTF-8: the rest of the file says nothing about the encoding.
    std::string sample;
    std::size_t from = 0;
    while (from < bytes.size() && sample.size() < (1u << 20)) {
        const std::size_t bad = utf8::invalidAt(bytes.substr(from));
        if (bad == std::string_view::npos)
            break;
        std::size_t start = bytes.find_last_of("\r\n", from + bad);
        // A break before `from` belongs to a line already handled. With `from` 10 and the bad byte
        // at 15, a break at 12 gives 13 and one at 9 gives 10.
        start = start == std::string_view::npos || start < from ? from : start + 1;
        std::size_t end = bytes.find_first_of("\r\n", from + bad);
        if (end == std::string_view::npos)
            end = bytes.size();
        const std::string_view line = bytes.substr(start, end - start);
        // Lines that ownCharset accepts are left out of the sample; it may be null.
        if (!ownCharset || !ownCharset(line)) {
            sample.append(line);
            sample += '\n';
        }
        from = end + 1;
    }
    // Nothing to guess from: no line failed as UTF-8, or ownCharset took each that did.
    if (sample.empty())
        return {};
    if (std::string name = best(sample, false); !name.empty())
        return name;
    // Too little text to tell: the start of the file gives the detectors more to go on, and
    // failing that, the most common 8-bit encoding of such files.
    if (std::string name = best(bytes.substr(0, 1 << 20), false); !name.empty())
        return name;
    return "windows-1252";
}

} // namespace tool::encoding
