#pragma once
// The pictures of the program: its icon and the row images (AccountColumns.h: user, local
// group, global group, a user with a finding of high severity).

#include <QIcon>

#include <vector>

namespace quendry {

QIcon ProgramIcon();
std::vector<QIcon> RowImages();

} // namespace quendry
