#pragma once
// Hands the heap's free pages back to the system. A large reading freed on one thread
// leaves its pages with that thread's heap, where the window's other threads never reuse
// them: they would count twice in the process's memory.

namespace quendry {

void ReturnFreeMemory();

} // namespace quendry
