// Windows' texts for its error codes, from the system's message table, in English where
// the system has it and else in its own language.

#include "support/SystemErrorText.h"

#include "support/WideText.h"

#include <windows.h>

#include <memory>

namespace quendry {

namespace {

struct TLocalFree {
    void operator()(wchar_t* text) const { ::LocalFree(text); }
};

std::string MessageText(DWORD code, DWORD language) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const std::unique_ptr<wchar_t, TLocalFree> owned(buffer);
    if (length == 0 || buffer == nullptr)
        return {};
    std::string text = WideToUtf8(buffer, length);
    // The table ends its texts with a line break.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

} // namespace

std::string CLibraryErrorText(int error) {
    const auto code = static_cast<DWORD>(error);
    std::string text = MessageText(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    return text.empty() ? MessageText(code, 0) : text;
}

} // namespace quendry
