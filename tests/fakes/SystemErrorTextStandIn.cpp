// Linked into the core tests only while the system error texts are not yet part of the
// core library. Tests compare with SystemErrorText(code) and never with a literal, so any
// text that differs between codes will do.
#include "support/Tovrek_Routines.h"

namespace quendry {

std::string SystemErrorText(std::uint32_t code) {
    return "Stand-in message for error " + std::to_string(code) + ".";
}

} // namespace quendry
