#pragma once
// The system's standard dialogs and the clipboard, taking and giving UTF-8: the error box,
// the save dialog, the column menu.

#include <optional>
#include <string>
#include <vector>

#include <windows.h>

namespace quendry::winui {

// "Quendry", an error icon and OK; a full stop is added when the message ends in a
// character after ".".
void ShowErrorBox(HWND owner, const std::string& message);
// The message as the box shows it.
std::string ErrorBoxText(const std::string& message);

// The save dialog with "All files", proposing the name; the path chosen, or none.
std::optional<std::string> AskSaveFileName(HWND owner, const std::string& proposed);

// Puts the text on the clipboard as Unicode text. False when the clipboard is busy.
bool CopyToClipboard(HWND owner, const std::string& text);

// One entry of a pop-up menu.
struct TMenuEntry {
    std::string Caption;
    bool Checked = false;
    bool Enabled = true;
};
// Shows the menu at the screen point; the index of the entry chosen, or none.
std::optional<std::size_t> PopupMenu(HWND owner, POINT at, const std::vector<TMenuEntry>& entries);

} // namespace quendry::winui
