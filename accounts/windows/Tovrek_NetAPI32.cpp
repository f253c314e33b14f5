#include "accounts/windows/Tovrek_NetAPI32.h"

#include "accounts/windows/ModuleLoader.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace quendry {

const std::array<const char*, NetAPIEntryCount> NetAPIEntryNames = {
    "NetQueryDisplayInformation",
    "NetStatisticsGet",
    "NetWkstaGetInfo",
    "NetWkstaUserGetInfo",
    "NetUserEnum",
    "NetWkstaUserEnum",
    "NetWkstaTransportEnum",
    "NetServerTransportEnum",
    "NetUserGetInfo",
    "NetUserGetGroups",
    "NetUserGetLocalGroups",
    "NetGroupEnum",
    "NetLocalGroupEnum",
    "NetGroupGetUsers",
    "NetLocalGroupGetMembers",
    "NetServerEnum",
    "NetShareEnum",
    "NetShareDel",
    "NetSessionEnum",
    "NetSessionDel",
    "NetConnectionEnum",
    "NetFileEnum",
    "NetFileClose",
    "NetApiBufferFree",
    "NetApiBufferReallocate",
    "NetApiBufferSize",
    "NetScheduleJobEnum",
    "NetScheduleJobDel",
    "NetScheduleJobAdd",
    "NetScheduleJobGetInfo",
};

namespace {

constexpr std::size_t NetWkstaGetInfoIndex = 2;

// One binding for the whole program.
struct TNetAPIBinding {
    std::string Library;
    os::ModuleHandle Handle = nullptr;
    bool LoadedHere = false;
    std::array<void*, NetAPIEntryCount> Entries{};
};

TNetAPIBinding& Binding() {
    static TNetAPIBinding binding;
    return binding;
}

void Forget(TNetAPIBinding& b) {
    // The entry points go with the handle: they may point into released code.
    b.Handle = nullptr;
    b.LoadedHere = false;
    b.Entries.fill(nullptr);
}

} // namespace

bool LoadNetAPI() {
    return LoadNetAPI(DefaultNetAPILibrary());
}

bool LoadNetAPI(const std::string& library) {
    TNetAPIBinding& b = Binding();
    if (b.Handle != nullptr) {
        // Binding the same library again keeps the first binding: asking again would find
        // it present and forget that we are the ones who must release it.
        if (b.Library == library)
            return b.Entries[NetWkstaGetInfoIndex] != nullptr;
        UnloadNetAPI();
    }
    Forget(b);
    b.Library = library;
    if (library.empty())
        return false;

    b.Handle = os::GetLoadedModule(library);
    b.LoadedHere = b.Handle == nullptr;
    if (b.Handle == nullptr)
        b.Handle = os::LoadModule(library);
    if (b.Handle == nullptr)
        return false;
    for (std::size_t i = 0; i < NetAPIEntryCount; ++i)
        b.Entries[i] = os::GetModuleSymbol(b.Handle, NetAPIEntryNames[i]);
    return b.Entries[NetWkstaGetInfoIndex] != nullptr;
}

void UnloadNetAPI() {
    TNetAPIBinding& b = Binding();
    if (b.Handle == nullptr)
        return;
    if (!b.LoadedHere) {
        // Someone else loaded it and will release it; only our binding ends.
        Forget(b);
        return;
    }
    if (!os::FreeModule(b.Handle)) {
        const auto current = reinterpret_cast<std::uintptr_t>(os::GetLoadedModule(b.Library));
        char hex[2 * sizeof current + 1];
        std::snprintf(hex, sizeof hex, "%" PRIxPTR, current);
        const std::string message = "Unload Error: " + b.Library + " - 0x" + hex;
        throw std::runtime_error(message); // the handle stays recorded
    }
    Forget(b);
}

bool NetAPIBound() {
    return Binding().Handle != nullptr;
}

bool NetAPILoadedHere() {
    return Binding().LoadedHere;
}

void* NetAPIEntry(std::size_t index) {
    return index < NetAPIEntryCount ? Binding().Entries[index] : nullptr;
}

void* NetAPIEntry(const char* name) {
    for (std::size_t i = 0; i < NetAPIEntryCount; ++i)
        if (std::strcmp(NetAPIEntryNames[i], name) == 0)
            return Binding().Entries[i];
    return nullptr;
}

} // namespace quendry
