// The save and standard output on Windows. A save writes a new file beside the target and
// puts it in place once every byte is on disk, so a failed save leaves the old file as it
// was; an existing file is replaced only when the user may write it (its read-only
// attribute and its access list decide), and the replacement keeps its access list and
// attributes.

#include "support/SaveFile.h"

#include "support/WideText.h"

#include <windows.h>

#include <string>

namespace quendry {

namespace {

[[noreturn]] void CannotCreate(const std::string& fileName) {
    throw EFCreateError("Cannot create file " + fileName);
}

[[noreturn]] void WriteFailed() {
    throw EWriteError("Stream write error");
}

class THandle {
  public:
    explicit THandle(HANDLE handle) : handle_(handle) {}
    ~THandle() { Close(); }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }
    bool Close() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle != INVALID_HANDLE_VALUE && ::CloseHandle(handle) != 0;
    }

  private:
    HANDLE handle_;
};

bool WriteAllTo(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk =
            bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0)
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

// Every piece of the text to the handle; false when one could not be written whole.
bool WriteTextTo(HANDLE handle, const TTextPieces& text) {
    bool written = true;
    text([&](std::string_view piece) {
        written = WriteAllTo(handle, piece);
        return written;
    });
    return written;
}

// Removes the temporary file unless it has been put in place.
class TTempFile {
  public:
    explicit TTempFile(std::wstring name) : name_(std::move(name)) {}
    ~TTempFile() {
        if (!name_.empty())
            ::DeleteFileW(name_.c_str());
    }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;
    const std::wstring& Name() const { return name_; }
    void Release() { name_.clear(); }

  private:
    std::wstring name_;
};

std::wstring FolderOf(const std::wstring& path) {
    const std::wstring::size_type slash = path.find_last_of(L"\\/:");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash + 1);
}

// A new file in the target's folder; its name is free when CREATE_NEW succeeds.
HANDLE CreateTemp(const std::wstring& path, std::wstring& tempName) {
    const std::wstring folder = FolderOf(path);
    const std::wstring separator =
        folder.back() == L'\\' || folder.back() == L'/' || folder.back() == L':' ? L"" : L"\\";
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        tempName = folder + separator + L".quendry-save-" +
                   std::to_wstring(::GetCurrentProcessId()) + L"-" +
                   std::to_wstring(::GetTickCount64() + attempt);
        const HANDLE handle = ::CreateFileW(tempName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS)
            return handle;
    }
    return INVALID_HANDLE_VALUE;
}

// Empties the open file and writes the text into it, for a file the user may write in a
// folder where they may not create one. Emptied at the first piece, so a text that fails
// before giving any leaves it as it was; a write that fails part way leaves it partly
// written, as the old contents are gone by then.
void WriteOver(const std::string& fileName, THandle& target, const TTextPieces& text) {
    bool emptied = false;
    bool written = true;
    const auto empty = [&] {
        if (!::SetEndOfFile(target.Get()))
            CannotCreate(fileName);
        emptied = true;
    };
    text([&](std::string_view piece) {
        if (!emptied)
            empty();
        written = WriteAllTo(target.Get(), piece);
        return written;
    });
    if (!emptied)
        empty();
    if (!written || !target.Close())
        WriteFailed();
}

} // namespace

void SaveTextFile(const std::string& fileName, std::string_view bytes) {
    SaveTextFile(fileName, [bytes](const TWritePiece& write) { write(bytes); });
}

void SaveTextFile(const std::string& fileName, const TTextPieces& text) {
    const std::wstring path = Utf8ToWide<wchar_t>(fileName);
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        CannotCreate(fileName);
    // Asks the system whether the user may write the file itself; nothing is changed yet.
    THandle target(exists ? ::CreateFileW(path.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                          : INVALID_HANDLE_VALUE);
    if (exists) {
        if (!target.IsOpen())
            CannotCreate(fileName);
        // Devices (NUL, a console) and pipes are written in place.
        if (::GetFileType(target.Get()) != FILE_TYPE_DISK) {
            if (!WriteTextTo(target.Get(), text) || !target.Close())
                WriteFailed();
            return;
        }
    }

    std::wstring tempName;
    THandle temp(CreateTemp(path, tempName));
    if (!temp.IsOpen()) {
        // A file the user may write in a folder where they may not create one is written in
        // place, as it must be.
        if (!exists)
            CannotCreate(fileName);
        WriteOver(fileName, target, text);
        return;
    }
    TTempFile name(tempName);
    if (!WriteTextTo(temp.Get(), text) || !::FlushFileBuffers(temp.Get()) || !temp.Close())
        WriteFailed();
    // The target's handle goes before it is replaced: it shares deletion, yet an open handle
    // would keep its name taken.
    target.Close();
    // ReplaceFileW gives the new file the old one's access list and attributes; a file that
    // is new gets those its folder passes on.
    const bool placed =
        exists ? ::ReplaceFileW(path.c_str(), tempName.c_str(), nullptr,
                                REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
               : ::MoveFileExW(tempName.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    if (!placed)
        CannotCreate(fileName);
    name.Release();
}

bool WriteStandardOutput(std::string_view bytes) {
    // The handle itself, not the C runtime's stream: no text-mode translation of line
    // ends, the bytes go out as they are.
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == INVALID_HANDLE_VALUE || output == nullptr)
        WriteFailed();
    if (WriteAllTo(output, bytes))
        return true;
    const DWORD error = ::GetLastError();
    // The reading end of the pipe is closed, or being closed.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA)
        return false;
    WriteFailed();
}

} // namespace quendry
