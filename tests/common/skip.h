#pragma once

// A test function that cannot run on this machine (it needs root, or a program that is
// missing) is skipped with the reason; under CI (CI=true) it fails instead, because CI must
// run every function.

#include <QTest>

namespace testskip {

inline bool inCi()
{
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

} // namespace testskip

#define ZORVEK_SKIP_OR_FAIL_IN_CI(reason)                                                          \
    do {                                                                                           \
        if (testskip::inCi())                                                                      \
            QFAIL("cannot run under CI=true: " reason);                                            \
        QSKIP(reason);                                                                             \
    } while (false)
