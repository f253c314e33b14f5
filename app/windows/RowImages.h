#pragma once
// The list view's row pictures, in the order of the core's image indexes (UserImage,
// LocalGroupImage, GlobalGroupImage, FlaggedUserImage): the same index shows the same
// picture as in the Qt window, the user's with a red mark for a high finding.

#include <cstdint>
#include <vector>

#include <windows.h>

#include <commctrl.h>

namespace quendry::winui {

// The icon's picture with a red, white-ringed mark in its lower right corner, as the Qt
// window draws it; nullptr when the system refused. The caller destroys it (DestroyIcon).
HICON MarkedIcon(HICON icon);

// An image list of size pixels square with the three pictures in their index order and
// the marked user after them; nullptr when the system refused. The caller destroys it.
HIMAGELIST MakeRowImages(HICON user, HICON localGroup, HICON globalGroup, int size);

// An icon's pixels as 32-bit BGRA rows from the top, alpha taken from its mask where the
// picture has none; empty when unreadable. width and height are set when read.
std::vector<std::uint32_t> IconPixels(HICON icon, int& width, int& height);

} // namespace quendry::winui
