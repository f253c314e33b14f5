#pragma once
// The pictures of the program: its icon and the three row images.

#include <QIcon>

#include <vector>

namespace quendry {

QIcon ProgramIcon();
std::vector<QIcon> RowImages();

} // namespace quendry
