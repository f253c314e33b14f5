#pragma once
// The system's name for this computer. One implementation per OS.

#include <cstddef>
#include <string>

namespace quendry {

// The computer's name as the system gives it; empty when the system gives none.
std::string QueryComputerName();

// The POSIX implementation asks gethostname through this pointer, so tests can give fixed
// names and failures. Returns the call it replaces.
using THostNameCall = int (*)(char* buffer, std::size_t size);
THostNameCall SetHostNameCall(THostNameCall call);

} // namespace quendry
