#include "accounts/windows/ModuleLoader.h"

#include <windows.h>
// <windows.h> names an old call FreeModule, as a macro; ours is a function of that name.
#undef FreeModule

namespace quendry::os {

ModuleHandle GetLoadedModule(const std::string& name) {
    // GetModuleHandleA takes no reference, so there is nothing to give back.
    return GetModuleHandleA(name.c_str());
}

ModuleHandle LoadModule(const std::string& name) {
    return LoadLibraryA(name.c_str());
}

void* GetModuleSymbol(ModuleHandle module, const char* name) {
    if (module == nullptr)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

bool FreeModule(ModuleHandle module) {
    return module != nullptr && FreeLibrary(static_cast<HMODULE>(module)) != 0;
}

} // namespace quendry::os
