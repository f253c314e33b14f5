#pragma once
// Thin wrapper over the OS's shared-library calls. One implementation per OS.

#include <string>

namespace quendry::os {

using ModuleHandle = void*;

// The handle of a library already loaded in the process, or nullptr (never loads it).
ModuleHandle GetLoadedModule(const std::string& name);
// Loads the library; nullptr on failure.
ModuleHandle LoadModule(const std::string& name);
// The address of an exported name, or nullptr.
void* GetModuleSymbol(ModuleHandle module, const char* name);
// Releases one reference; false on failure.
bool FreeModule(ModuleHandle module);

} // namespace quendry::os
