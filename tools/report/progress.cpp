/*
 * Draws a one-line bar on stderr, each update going over the last by a carriage return, until
 * finishing ends the line and stops all later drawing.
 */
#include "tools/report/progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <unistd.h>

namespace tool {

namespace {
std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

Progress::Progress(std::string label, std::uint64_t total)
    : m_label(std::move(label)), m_total(total), m_enabled(::isatty(STDERR_FILENO) == 1)
{
}

Progress::~Progress()
{
    finish();
}

void Progress::finish()
{
    if (m_drawn)
        std::fputc('\n', stderr);
    // Cleared so that the destructor's call after an explicit one adds no second newline.
    m_drawn = false;
    m_enabled = false;
}

void Progress::update(std::uint64_t done)
{
    if (!m_enabled)
        return;
    const std::int64_t now = nowMs();
    // The first draw and one at or past the total skip the 100 ms limit, so the full bar is shown.
    if (m_drawn && now - m_last < 100 && done < m_total)
        return;
    m_last = now;
    m_drawn = true;
    constexpr int width = 30;
    // Capped at 1 so that the padding below cannot go negative; 50 of 200 gives 0.25, 7 marks and
    // 25%.
    const double share = m_total == 0 ? 1.0 : std::min(1.0, double(done) / double(m_total));
    const int filled = static_cast<int>(share * width);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), ' ');
    std::fprintf(stderr, "\r%s [%s] %3d%%", m_label.c_str(), bar.c_str(),
                 static_cast<int>(share * 100));
    std::fflush(stderr);
}

} // namespace tool
