// korvane serve as a test starts it: a child process whose output tells
// when the disks are served, stopped with SIGTERM as a user would.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace test {

class ServeProcess {
public:
    // Starts korvane serve with `arguments` and waits until it serves or
    // ends; Ready() tells which.
    explicit ServeProcess(const std::vector<std::string>& arguments);
    ~ServeProcess();
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    bool Ready() const { return ready_; }
    pid_t Pid() const { return pid_; }
    const std::string& Output() const { return output_; }
    std::string Errors() const;

    // SIGTERM and the exit status (-1 when it did not exit normally).
    int Stop();
    // The exit status of a server that ended by itself.
    int Wait();

private:
    void ReadUntilEnd();
    pid_t pid_ = -1;
    int output_fd_ = -1;
    std::filesystem::path errors_;
    std::string output_;
    bool ready_ = false;
};

// Stops a server that korvane serve --background left: SIGTERM, then
// SIGKILL should it still run ten seconds on, as a sanitizer build's nbdkit
// may after its plugin has stopped, hanging in a library's exit-time
// destructor. Whether it ended by itself.
bool StopBackgroundServer(pid_t pid);

// Whether nbdkit runs with a sanitizer's runtime preloaded.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool SanitizedServer = true;
#else
inline constexpr bool SanitizedServer = false;
#endif

} // namespace test
