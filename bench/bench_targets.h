#pragma once

// The targets of a benchmark: a figure that misses its target is marked MISSED on its line,
// and the last line says how many were missed. A wrong result (a wrong record picked, a list
// not at its end) is marked too and makes the benchmark end with status 1, after its figures.

#include <cstdio>

namespace bench {

class Targets {
public:
    // "" when the target is met; else "  MISSED", counted.
    const char *mark(bool met)
    {
        if (met)
            return "";
        ++m_missed;
        return "  MISSED";
    }
    // "" when the result is right; else `what`, counted as wrong.
    const char *wrong(bool right, const char *what)
    {
        if (right)
            return "";
        ++m_wrong;
        return what;
    }
    // Prints the last line; the status to end the benchmark with.
    int finish() const
    {
        std::printf("targets missed: %d%s\n", m_missed,
                    m_wrong ? " (and wrong results: the benchmark fails)" : "");
        std::fflush(stdout);
        return m_wrong ? 1 : 0;
    }

private:
    int m_missed = 0;
    int m_wrong = 0;
};

inline Targets targets;

} // namespace bench
