// A process lives until its last thread ends: one whose main thread has
// ended, as a server's may while it shuts down, still runs and holds its
// locks, and is neither dropped from the records nor taken for gone.
#include "client/container/process_state.h"
#include "client/nbd/host_program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {
namespace {

TEST(ProcessStateTest, AProcessWhoseMainThreadEndedRunsOnUntilItsLastThread)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        std::thread([fd = ready[1]] {
            [[maybe_unused]] ssize_t told = ::write(fd, "x", 1);
            ::pause();
        }).detach();
        // Ends the main thread alone, as exit_group would not.
        ::syscall(SYS_exit, 0);
    }
    char told = 0;
    ASSERT_EQ(::read(ready[0], &told, 1), 1);
    // The main thread shows as a zombie once it has ended.
    ProcessState state = StateOfProcess(child);
    for (int tries = 0; tries < 500 && state == ProcessState::Running; ++tries) {
        ::usleep(10000);
        state = StateOfProcess(child);
    }
    EXPECT_EQ(state, ProcessState::Ending);
    const ProcessIdentity identity = IdentifyProcess(child);
    EXPECT_EQ(identity.pid, child);
    EXPECT_TRUE(StillRunning(identity));

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(StateOfProcess(child), ProcessState::Gone);
    EXPECT_EQ(StateOfProcess(::getpid()), ProcessState::Running);
    ::close(ready[0]);
    ::close(ready[1]);
}

} // namespace
} // namespace test
