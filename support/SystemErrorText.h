#pragma once
// The system's own error texts. Apart from Tovrek_Routines.h, whose error-code names the
// Windows headers define as macros, so the Windows file can include those headers.

#include <string>

namespace quendry {

// The system's English text for an error code that is not the account service's own: the
// C library's for an errno value, Windows' message table's for a Windows error code.
// Empty when it has none or this system cannot give it. One implementation per OS.
std::string CLibraryErrorText(int error);

} // namespace quendry
