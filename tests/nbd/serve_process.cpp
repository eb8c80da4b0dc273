/*
 * Forks korvane serve with its standard output on a pipe and its standard error in a temporary
 * file, then reads the pipe until a line starts with "ready" or the output ends. Stop sends
 * SIGTERM and leaves the rest to Wait, which empties the pipe, reaps the child and sets pid_ to
 * -1. StopBackgroundServer holds no such object and polls a bare process id instead.
 */
#include "tests/nbd/serve_process.h"

#include "client/nbd/host_program.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

ServeProcess::ServeProcess(const std::vector<std::string>& arguments)
{
    static int counter = 0;
    // The process id keeps test programs running side by side apart, the counter the servers
    // started within one of them.
    errors_ = std::filesystem::temp_directory_path() /
              ("korvane-serve-errors-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    int pipeFds[2];
    // Close-on-exec drops both pipe ends at execv; the copy dup2 puts on standard output does not
    // inherit the flag and stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return;
    }
    std::vector<std::string> command = {KORVANE_COMMAND, "serve"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    pid_ = ::fork();
    if (pid_ == 0) {
        int errors = ::open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, STDIN_FILENO);
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::dup2(errors, STDERR_FILENO);
        std::vector<char*> argv;
        for (std::string& argument : command) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    output_fd_ = pipeFds[0];
    char c;
    std::string line;
    // One byte at a time, so nothing past the ready line is consumed; ReadUntilEnd collects the
    // rest later.
    while (::read(output_fd_, &c, 1) == 1) {
        output_ += c;
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line.rfind("ready", 0) == 0) {
            ready_ = true;
            return;
        }
        line.clear();
    }
}

ServeProcess::~ServeProcess()
{
    if (pid_ > 0) {
        Stop();
    }
    if (output_fd_ >= 0) {
        ::close(output_fd_);
    }
    std::filesystem::remove(errors_);
}

std::string ServeProcess::Errors() const
{
    std::ifstream in(errors_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void ServeProcess::ReadUntilEnd()
{
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(output_fd_, buffer, sizeof buffer)) > 0) {
        output_.append(buffer, static_cast<size_t>(got));
    }
}

int ServeProcess::Stop()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
    }
    return Wait();
}

int ServeProcess::Wait()
{
    if (pid_ <= 0) {
        return -1;
    }
    // Before waitpid: a child blocked on a full pipe would never exit.
    ReadUntilEnd();
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The system may give a reaped id to another process, so a second Stop must not signal it; it
    // returns -1.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool StopBackgroundServer(pid_t pid)
{
    ::kill(pid, SIGTERM);
    // 1000 polls of 10 ms make the ten seconds.
    for (int waited = 0; waited < 1000; ++waited) {
        if (!ProcessAlive(pid)) {
            return true;
        }
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    while (ProcessAlive(pid)) {
        ::usleep(10000);
    }
    return false;
}

} // namespace test
