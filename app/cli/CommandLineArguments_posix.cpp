// The arguments as the system hands them to main: bytes, which file names are here.

#include "app/cli/CommandLineArguments.h"

namespace quendry {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return arguments;
}

} // namespace quendry
