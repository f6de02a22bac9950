#pragma once

// The one reader of vCard content lines, for the import and for the sync's cards: physical
// lines end at LF, CR LF, a run of CRs before an LF and a lone CR; a line that begins with a
// blank continues the one before (also across blank lines between them); a quoted-printable
// value goes on after a soft line break ("=" at the end); vCard 2.1 base64 lines without a
// leading blank continue their value. Blank lines between content lines are skipped.

#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace tool::vcard {

struct ContentLine {
    std::string_view text;  // unfolded: into the data, or into a buffer of the reader
    std::size_t number = 0; // of its first physical line, from 1
    // Where it lies in the data, line ends and blank lines included: from the end of the
    // content line before it to the beginning of the next. The lines of a text cover it whole.
    std::size_t begin = 0, end = 0;
};

class LineReader {
public:
    explicit LineReader(std::string_view data);

    // The next content line; false at the end of the data.
    bool next(ContentLine &out);
    // The bytes of the data read so far.
    std::size_t position() const { return m_pos; }
    // The texts of the folded lines read so far are no longer needed (their buffers are reused).
    void reuseBuffers() { m_foldsUsed = 0; }

private:
    struct Physical {
        std::string_view text;
        std::size_t number = 0;
        std::size_t begin = 0;
    };
    bool nextPhysical(Physical &out);
    std::string &foldBuffer();

    std::string_view m_data;
    std::size_t m_pos = 0;
    std::size_t m_line = 0;
    std::optional<Physical> m_pending; // a line read ahead
    std::deque<std::string> m_folds;   // the text of folded lines (a deque: views stay)
    std::size_t m_foldsUsed = 0;
};

} // namespace tool::vcard
