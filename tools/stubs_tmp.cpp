/*
 * Defines runConvert, which ends every call with a Failure exception.
 */
#include "tools/commands.h"
#include "tools/common.h"
namespace tool {
int runConvert(const std::vector<std::string> &)
{
    throw Failure("not yet");
}
} // namespace tool
