#include "client/serving/serve_run.h"

#include "client/error/client_error.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr auto PollInterval = std::chrono::milliseconds(20);

// Whether process `pid`, a child of ours, has ended; it stays unreaped for
// whoever waits for it.
bool Ended(pid_t pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

int ExitStatusOf(int waitStatus)
{
    return WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus) : WEXITSTATUS(waitStatus);
}

} // namespace

PrivateSocket PrivateSocket::Make()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-run-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw ClientError(ClientFault::Io, "cannot make a folder for the socket: " + std::string(std::strerror(errno)));
    }
    PrivateSocket socket;
    socket.folder_ = pattern;
    return socket;
}

PrivateSocket::PrivateSocket(PrivateSocket&& other) noexcept : folder_(std::move(other.folder_))
{
    other.folder_.clear();
}

PrivateSocket::~PrivateSocket()
{
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

int RunBesideServer(const std::string& command, const std::string& uri, const std::string& socket,
                    const NbdServer& server, volatile sig_atomic_t& interrupted)
{
    const pid_t child = ::fork();
    if (child < 0) {
        throw ClientError(ClientFault::Io, "cannot start the command: " + std::string(std::strerror(errno)));
    }
    if (child == 0) {
        ::setenv("uri", uri.c_str(), 1);
        if (socket.empty()) {
            ::unsetenv("unixsocket");
        } else {
            ::setenv("unixsocket", socket.c_str(), 1);
        }
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool stopping = false;
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 || (ended < 0 && errno == EINTR)) {
        if (!stopping && (interrupted || Ended(server.Pid()))) {
            ::kill(child, SIGTERM);
            stopping = true;
        }
        std::this_thread::sleep_for(PollInterval);
    }
    return ExitStatusOf(status);
}
