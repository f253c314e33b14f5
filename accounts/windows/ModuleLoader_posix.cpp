#include "accounts/windows/ModuleLoader.h"

#include <dlfcn.h>

namespace quendry::os {

ModuleHandle GetLoadedModule(const std::string& name) {
    if (name.empty())
        return nullptr;
    // RTLD_NOLOAD never loads, but a handle it returns holds a reference of its own.
    // Give that back at once: the library stays loaded by whoever loaded it, and the
    // handle stays the one it has.
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle;
}

ModuleHandle LoadModule(const std::string& name) {
    if (name.empty())
        return nullptr; // dlopen(nullptr) would hand out the program itself
    return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* GetModuleSymbol(ModuleHandle module, const char* name) {
    if (module == nullptr)
        return nullptr;
    return dlsym(module, name);
}

bool FreeModule(ModuleHandle module) {
    return module != nullptr && dlclose(module) == 0;
}

} // namespace quendry::os
