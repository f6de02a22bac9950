#pragma once

#include <string>
#include <vector>

// The commands of zorvek-phonebook-db. Each takes the arguments after its own name, returns
// the exit status and throws tool::Failure for an error.
namespace tool {

int runInit(const std::vector<std::string> &args);
int runExport(const std::vector<std::string> &args);
int runImport(const std::vector<std::string> &args);
int runConvert(const std::vector<std::string> &args);
int runCheck(const std::vector<std::string> &args);
int runSync(const std::vector<std::string> &args);

} // namespace tool
