#include "support/ReadFile.h"

#include "support/SystemErrorText.h"
#include "support/WideText.h"

#include <windows.h>

namespace quendry {

namespace {

class THandle {
  public:
    explicit THandle(HANDLE handle) : handle_(handle) {}
    ~THandle() {
        if (handle_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle_);
    }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    HANDLE Get() const { return handle_; }

  private:
    HANDLE handle_;
};

} // namespace

TReadFileResult ReadBoundedFile(const std::string& path, std::size_t maxBytes) {
    TReadFileResult result;
    const THandle file(::CreateFileW(Utf8ToWide<wchar_t>(path).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) {
        result.Error = CLibraryErrorText(static_cast<int>(::GetLastError()));
        return result;
    }
    if (::GetFileType(file.Get()) != FILE_TYPE_DISK) {
        result.Error = "is not a regular file";
        return result;
    }
    const auto tooLarge = [&] {
        result.Error = "is larger than " + std::to_string(maxBytes) + " bytes";
        result.Bytes.clear();
        return result;
    };
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.Get(), &size) &&
        static_cast<unsigned long long>(size.QuadPart) > maxBytes)
        return tooLarge();
    char buffer[1 << 16];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.Get(), buffer, sizeof buffer, &n, nullptr)) {
            result.Error = CLibraryErrorText(static_cast<int>(::GetLastError()));
            result.Bytes.clear();
            return result;
        }
        if (n == 0)
            break;
        if (result.Bytes.size() + n > maxBytes)
            return tooLarge();
        result.Bytes.append(buffer, n);
    }
    result.Ok = true;
    return result;
}

} // namespace quendry
