#include "client/nbd/host_program.h"

#include "client/container/process_state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<char*> Argv(std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    return argv;
}

} // namespace

std::string FirstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

ProgramResult RunProgram(const std::vector<std::string>& arguments)
{
    int out[2];
    int err[2];
    // Close-on-exec drops the original pipe ends in the new program; the copies made by dup2 lack
    // the flag and stay open.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        return {-1, "", std::string("no pipe: ") + std::strerror(errno)};
    }
    std::vector<std::string> copy = arguments;
    const pid_t pid = ::fork();
    if (pid == 0) {
        int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        std::vector<char*> argv = Argv(copy);
        ::execvp(argv[0], argv.data());
        // This runs only if execvp failed. Standard error is already the pipe, so the reason
        // arrives in `messages`, with exit status 127.
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ProgramResult result{-1, "", ""};
    // Both pipes are polled together, because a child blocked on one full pipe while the parent
    // waits on the other would never finish.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    // The loop ends when both pipes reach end of file, which needs the parent's own write ends
    // closed, as done above. After a failed fork no writer is left, so it ends at once and
    // exitStatus stays -1.
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                (i == 0 ? result.output : result.messages).append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so a finished pipe no longer wakes it.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pid > 0 && WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    }
    return result;
}

int RunProgramShown(const std::vector<std::string>& arguments, int shown)
{
    std::vector<std::string> copy = arguments;
    const pid_t pid = ::fork();
    if (pid == 0) {
        int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, STDIN_FILENO);
        ::dup2(shown, STDOUT_FILENO);
        ::dup2(shown, STDERR_FILENO);
        std::vector<char*> argv = Argv(copy);
        ::execvp(argv[0], argv.data());
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal has no exit status and gives -1, as does a failed fork.
    return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A pid only proves that the fork worked: if execvp fails, the child exits with 127 afterwards.
pid_t SpawnDetached(const std::vector<std::string>& arguments, const std::filesystem::path& log)
{
    std::vector<std::string> copy = arguments;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        int nothing = ::open("/dev/null", O_RDONLY);
        int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(nothing, STDIN_FILENO);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        std::vector<char*> argv = Argv(copy);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

namespace {

// The fields of /proc/PID/stat after the command's closing parenthesis.
std::optional<std::string> StatFields(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (pid <= 0 || !std::getline(stat, text)) {
        return std::nullopt;
    }
    // The command name may itself hold spaces and parentheses, so the last one counts: "42 (a) b)
    // S 1" yields "S 1". The result is never empty, which lets ProcessAlive look at its first
    // character.
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) {
        return std::nullopt;
    }
    return text.substr(close + 2);
}

} // namespace

bool ProcessAlive(pid_t pid)
{
    if (pid <= 0) {
        return false;
    }
    // A child of ours that has ended is reaped here; any other process is
    // looked up in /proc, where a zombie shows state Z.
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
        return false;
    }
    return StateOfProcess(pid) != ProcessState::Gone;
}

ProcessIdentity IdentifyProcess(pid_t pid)
{
    if (!ProcessAlive(pid)) {
        return {};
    }
    // The start time is the 22nd field; the state, the 3rd, opens the rest.
    std::istringstream fields(StatFields(pid).value_or(""));
    std::string field;
    // Skips 19 fields, numbers 3 to 21, so the next read gets the 22nd. If the process vanished
    // since the check above, the text is empty and that read fails.
    for (int number = 3; number < 22 && fields >> field; ++number) {
    }
    uint64_t start = 0;
    if (!(fields >> start)) {
        return {};
    }
    return {pid, start};
}

bool StillRunning(const ProcessIdentity& process)
{
    // An identity with pid -1 comes back as pid -1 and counts as not running.
    const ProcessIdentity now = IdentifyProcess(process.pid);
    return now.pid > 0 && now.startTime == process.startTime;
}
