/*
 * Creates an empty mark file from inside a signal handler, then passes the signal on to the
 * handling that was there before. MarkStoppingIn stores the path and the earlier actions that
 * OnStopSignal needs, and a handler installed after it would replace this one.
 */
#include "client/nbd/stopping_mark.h"

#include <climits>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int StopSignals[] = {SIGTERM, SIGINT, SIGQUIT};

// Written before any handler is installed; the handler reads them only.
char mark[PATH_MAX];
struct sigaction previous[std::size(StopSignals)];

void OnStopSignal(int signal, siginfo_t* info, void* context)
{
    // The path is built beforehand because a handler may not allocate; open and close are
    // async-signal-safe.
    const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
    }
    for (size_t i = 0; i < std::size(StopSignals); ++i) {
        if (StopSignals[i] != signal) {
            continue;
        }
        const struct sigaction& theirs = previous[i];
        // An ignored signal matches no branch and stays ignored. For SIG_DFL the raised signal is
        // blocked until this handler returns, then ends the process.
        if ((theirs.sa_flags & SA_SIGINFO) != 0) {
            theirs.sa_sigaction(signal, info, context);
        } else if (theirs.sa_handler != SIG_DFL && theirs.sa_handler != SIG_IGN) {
            theirs.sa_handler(signal);
        } else if (theirs.sa_handler == SIG_DFL) {
            ::signal(signal, SIG_DFL);
            ::raise(signal);
        }
    }
}

} // namespace

void MarkStoppingIn(const std::string& folder)
{
    const std::string path = StoppingMarkOf(folder, ::getpid());
    // The terminating zero needs room too; a longer path installs no handlers at all.
    if (path.size() >= sizeof mark) {
        return;
    }
    std::memcpy(mark, path.c_str(), path.size() + 1);
    struct sigaction ours {};
    ours.sa_sigaction = OnStopSignal;
    ours.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&ours.sa_mask);
    for (size_t i = 0; i < std::size(StopSignals); ++i) {
        ::sigaction(StopSignals[i], &ours, &previous[i]);
    }
}
