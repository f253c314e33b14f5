/*
 * Ignores SIGPIPE through call_once: concurrent first callers wait until it is done.
 */
#include "support/BrokenPipe.h"

#include <csignal>
#include <mutex>

namespace quendry {

void IgnoreBrokenPipes() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

} // namespace quendry
