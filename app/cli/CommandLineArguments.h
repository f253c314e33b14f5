#pragma once
// The program's arguments as the command line reads them. Apart from CommandLine.h so that
// the Windows file can include the system's headers without the core's.

#include <string>
#include <vector>

namespace quendry {

// The arguments after the program's name: the bytes the system gives on POSIX systems,
// UTF-8 from the UTF-16 command line on Windows. One implementation per OS.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

} // namespace quendry
