#include "app/windows/Dialogs.h"

#include "support/WideText.h"

#include <commdlg.h>

#include <cstring>
#include <memory>

namespace quendry::winui {

namespace {

std::wstring Wide(const std::string& text) {
    return Utf8ToWide<wchar_t>(text);
}

struct TMenuDestroy {
    void operator()(HMENU menu) const { ::DestroyMenu(menu); }
};

} // namespace

std::string ErrorBoxText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + '.';
    return message;
}

void ShowErrorBox(HWND owner, const std::string& message) {
    ::MessageBoxW(owner, Wide(ErrorBoxText(message)).c_str(), L"Quendry",
                  MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

std::optional<std::string> AskSaveFileName(HWND owner, const std::string& proposed) {
    // Room for the longest path the dialog gives back.
    std::wstring file(32768, L'\0');
    const std::wstring name = Wide(proposed);
    std::memcpy(file.data(), name.c_str(),
                (std::min(name.size(), file.size() - 1)) * sizeof(wchar_t));
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = L"All files\0*.*\0";
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_ENABLESIZING |
                   OFN_EXPLORER | OFN_NOCHANGEDIR;
    if (!::GetSaveFileNameW(&dialog))
        return std::nullopt;
    return WideToUtf8(file.c_str());
}

bool CopyToClipboard(HWND owner, const std::string& text) {
    const std::wstring wide = Wide(text);
    const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (memory == nullptr)
        return false;
    if (void* to = ::GlobalLock(memory)) {
        std::memcpy(to, wide.c_str(), bytes);
        ::GlobalUnlock(memory);
    }
    if (!::OpenClipboard(owner)) {
        ::GlobalFree(memory);
        return false;
    }
    ::EmptyClipboard();
    // Once set, the memory is the clipboard's.
    const bool set = ::SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    if (!set)
        ::GlobalFree(memory);
    ::CloseClipboard();
    return set;
}

std::optional<std::size_t> PopupMenu(HWND owner, POINT at, const std::vector<TMenuEntry>& entries) {
    const std::unique_ptr<std::remove_pointer_t<HMENU>, TMenuDestroy> menu(::CreatePopupMenu());
    if (!menu)
        return std::nullopt;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        UINT flags = MF_STRING;
        if (entries[i].Checked)
            flags |= MF_CHECKED;
        if (!entries[i].Enabled)
            flags |= MF_GRAYED;
        ::AppendMenuW(menu.get(), flags, i + 1, Wide(entries[i].Caption).c_str());
    }
    const UINT chosen = static_cast<UINT>(::TrackPopupMenu(
        menu.get(), TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, owner, nullptr));
    if (chosen == 0)
        return std::nullopt;
    return chosen - 1;
}

} // namespace quendry::winui
