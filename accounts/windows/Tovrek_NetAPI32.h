#pragma once
// Run-time binding of the network-management library's entry points.

#include "accounts/windows/DefaultNetAPI.h"

#include <array>
#include <string>

namespace quendry {

inline constexpr std::size_t NetAPIEntryCount = 30;

// The names in the order they are resolved.
extern const std::array<const char*, NetAPIEntryCount> NetAPIEntryNames;

// Binds the library and resolves every name; true when bound and "NetWkstaGetInfo" found.
bool LoadNetAPI();
bool LoadNetAPI(const std::string& library);

// Releases the library if LoadNetAPI loaded it. Raises std::runtime_error
// "Unload Error: <library> - 0x<handle>" when the release fails.
void UnloadNetAPI();

// Inspection for callers and tests.
bool NetAPIBound();
bool NetAPILoadedHere();
void* NetAPIEntry(std::size_t index);
void* NetAPIEntry(const char* name);

} // namespace quendry
