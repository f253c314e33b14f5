// The arguments from the UTF-16 command line, as UTF-8: main's argv holds them in the
// ANSI code page, which loses every character it has no place for.

#include "app/cli/CommandLineArguments.h"

#include "support/WideText.h"

#include <windows.h>

#include <shellapi.h>

#include <memory>

namespace quendry {

namespace {

struct TLocalFree {
    void operator()(wchar_t** arguments) const { ::LocalFree(arguments); }
};

} // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    const std::unique_ptr<wchar_t*, TLocalFree> wide(
        ::CommandLineToArgvW(::GetCommandLineW(), &count));
    std::vector<std::string> arguments;
    if (!wide) {
        for (int i = 1; i < argc; ++i)
            arguments.emplace_back(argv[i]);
        return arguments;
    }
    for (int i = 1; i < count; ++i)
        arguments.push_back(WideToUtf8(wide.get()[i]));
    return arguments;
}

} // namespace quendry
