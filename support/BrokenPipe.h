#pragma once
// A write to a pipe or socket whose reader has gone: on POSIX systems the kernel sends
// SIGPIPE, which ends the program unless it is ignored. Ignored, the write fails with EPIPE
// instead and the writer decides (the export stops quietly, the LDAP connection reports a
// lost server). Windows reports a broken pipe as an error of the write: nothing to do there.

namespace quendry {

// Ignores SIGPIPE for the whole process; the first call does it, later ones nothing. The
// program calls it at its start; code that writes to pipes or sockets calls it too, so that
// it holds wherever it is linked.
void IgnoreBrokenPipes();

} // namespace quendry
