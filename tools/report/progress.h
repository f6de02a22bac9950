#pragma once

#include <cstdint>
#include <string>

namespace tool {

// --- Progress on stderr: a bar when stderr is a terminal, nothing otherwise --------------------
class Progress {
public:
    Progress(std::string label, std::uint64_t total);
    ~Progress();
    void update(std::uint64_t done);
    // Ends the bar's line, so that what follows starts on a line of its own.
    void finish();
    void setTotal(std::uint64_t total) { m_total = total; }
    // False when stderr is not a terminal: nothing is drawn.
    bool enabled() const { return m_enabled; }

private:
    std::string m_label;
    std::uint64_t m_total;
    bool m_enabled;
    bool m_drawn = false;
    std::int64_t m_last = 0;
};

} // namespace tool
