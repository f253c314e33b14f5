#pragma once
// Runs a test's body as uid/gid 65534 in a forked child: CI runs as root, where file
// permissions would not apply.

#include <exception>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quendry::testing {

// What body returned (or the message of the error it raised) in a child that dropped to
// uid/gid 65534; " [child failed]" is added when the child did not end cleanly.
inline std::string AsNobody(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe [child failed]";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string report;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0) {
            report = "could not drop to 65534";
        } else {
            try {
                report = body();
            } catch (const std::exception& e) {
                report = e.what();
            }
        }
        const ssize_t written = ::write(fds[1], report.data(), report.size());
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string report;
    char buf[4096];
    for (ssize_t got; (got = ::read(fds[0], buf, sizeof buf)) > 0;)
        report.append(buf, static_cast<std::size_t>(got));
    ::close(fds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        report += " [child failed]";
    return report;
}

} // namespace quendry::testing
