// Systems without SIGPIPE (Windows): a broken pipe is an error of the write already.

#include "support/BrokenPipe.h"

namespace quendry {

void IgnoreBrokenPipes() {}

} // namespace quendry
