#pragma once
// The scripted LDAP server of the directory tests (ldap_responder.py), run as a child
// process on 127.0.0.1 with a port the system picks.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quendry {

// One run of the scripted server; it ends when this closes its standard input.
class TResponder {
  public:
    explicit TResponder(const std::string& scenario, const std::vector<std::string>& extra = {}) {
        int in[2], out[2];
        // Close-on-exec keeps the parent's pipe ends out of spawned programs; a copy of the
        // writing end held there would keep the child's input open after stdin_ is closed. The
        // copies made on 0 and 1 do not carry the flag.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> argv = {"python3", QUENDRY_LDAP_RESPONDER, "--scenario",
                                         scenario,  "--lifetime",           "60"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (posix_spawnp(&pid_, "python3", &actions, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        // Unless this end is closed here, a child that dies early would not show as end of file in
        // the loop below.
        close(out[1]);
        stdin_ = in[1];
        // The port, on the first line, within ten seconds.
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid_ > 0 && line.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < end) {
            if (poll(&p, 1, 200) <= 0)
                continue;
            char buffer[64];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            line.append(buffer, static_cast<std::size_t>(n));
        }
        close(out[0]);
        // Without a line from the child this gives 0, so a port of 0 means the server did not
        // start.
        port_ = static_cast<std::uint16_t>(std::atoi(line.c_str()));
    }
    ~TResponder() {
        if (stdin_ >= 0)
            close(stdin_);
        if (pid_ <= 0)
            return;
        // Allows about three seconds, 30 waits of 100 ms, before the child is killed and reaped.
        for (int i = 0; i < 30; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    TResponder(const TResponder&) = delete;
    TResponder& operator=(const TResponder&) = delete;

    std::uint16_t Port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::uint16_t port_ = 0;
};

// A scripted DC answering from a JSON file of its own (the "directory" scenario).
class TScriptedDc {
  public:
    explicit TScriptedDc(const std::string& json) {
        char name[] = "/tmp/quendry-dcdata-XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        if (fd >= 0) {
            const ssize_t written = write(fd, json.data(), json.size());
            (void)written;
            close(fd);
        }
        responder_ =
            std::make_unique<TResponder>("directory", std::vector<std::string>{"--data", path_});
    }
    ~TScriptedDc() { unlink(path_.c_str()); }
    TScriptedDc(const TScriptedDc&) = delete;
    TScriptedDc& operator=(const TScriptedDc&) = delete;
    std::uint16_t Port() const { return responder_->Port(); }

  private:
    std::string path_;
    std::unique_ptr<TResponder> responder_;
};

} // namespace quendry
