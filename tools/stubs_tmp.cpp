#include "tools/commands.h"
#include "tools/common.h"
namespace tool {
int runExport(const std::vector<std::string> &)
{
    throw Failure("not yet");
}
int runImport(const std::vector<std::string> &)
{
    throw Failure("not yet");
}
int runConvert(const std::vector<std::string> &)
{
    throw Failure("not yet");
}
int runCheck(const std::vector<std::string> &)
{
    throw Failure("not yet");
}
} // namespace tool
