// What a server keeps once its connections have gone: 64 connections with
// four 1 MiB reads in flight each (a quarter of a gibibyte of transfers at
// once) leave nbdkit, idle again, as large as it was after its first
// connection plus the slots' transfer buffers.
#include "client/cli/command.h"
#include "tests/container/container_fixture.h"
#include "tests/nbd/nbd_handle.h"
#include "tests/nbd/process_memory.h"
#include "tests/nbd/serve_process.h"

#include <libnbd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace test {
namespace {

constexpr unsigned Slots = 4;
constexpr size_t Connections = 64;
constexpr size_t Depth = 4;
constexpr size_t Transfer = 1 << 20;
constexpr uint64_t DiskSize = 64 << 20;
// Room for what the allocators keep of their own.
constexpr uint64_t Margin = 32 << 20;

class ConnectionMemoryTest : public ContainerTest {
protected:
    void SetUp() override
    {
        REQUIRE_PROGRAM("nbdkit");
        // Under AddressSanitizer the server would hold every freed transfer
        // in the quarantine, and the threads' fake stacks and cached pages
        // besides; without them it keeps what a plain build keeps.
        const char* options = std::getenv("ASAN_OPTIONS");
        std::string kept = options != nullptr && *options != '\0' ? std::string(options) + ":" : "";
        ::setenv("ASAN_OPTIONS",
                 (kept + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:detect_stack_use_after_return=0:"
                         "allocator_release_to_os_interval_ms=0")
                     .c_str(),
                 1);
    }

    NbdHandle Connect() { return ConnectNbd("nbd+unix:///disk.img?socket=" + PathOf("nbd.sock")); }

    // Waits until nbdkit runs no more threads than `threads`, as once the
    // connections it served have ended; false if that never comes.
    static bool ConnectionThreadsEnd(pid_t nbdkit, unsigned threads)
    {
        for (int i = 0; i < 3000; ++i) {
            if (FootprintOf(nbdkit).threads <= threads) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

TEST_F(ConnectionMemoryTest, IdleServerAfterManyConnectionsIsBackToItsSize)
{
    Make("disk.img", DiskSize, "aes256");
    ServeProcess server({PathOf("disk.img"), "--socket", PathOf("nbd.sock"), "--slots-per-disk", std::to_string(Slots),
                         "--max-connections", std::to_string(Connections), "--threads-per-connection",
                         std::to_string(Depth), "--passphrase-env", PassphraseVariable});
    ASSERT_TRUE(server.Ready()) << server.Output() << server.Errors();
    const pid_t nbdkit = ChildOf(server.Pid());
    ASSERT_GT(nbdkit, 0);
    const unsigned idleThreads = FootprintOf(nbdkit).threads;
    ASSERT_GT(idleThreads, 0u);
    std::vector<char> buffer(Transfer);
    {
        // Every slot's transfer buffer grown to the transfer's size.
        std::vector<NbdHandle> first;
        for (unsigned slot = 0; slot < Slots; ++slot) {
            first.push_back(Connect());
            ASSERT_NE(first.back(), nullptr);
            ASSERT_EQ(nbd_pread(first.back().get(), buffer.data(), Transfer, 0, 0), 0) << nbd_get_error();
        }
    }
    ASSERT_TRUE(ConnectionThreadsEnd(nbdkit, idleThreads));
    const uint64_t startBytes = FootprintOf(nbdkit).residentBytes;
    ASSERT_GT(startBytes, 0u);

    std::vector<NbdHandle> handles;
    for (size_t i = 0; i < Connections; ++i) {
        handles.push_back(Connect());
        ASSERT_NE(handles.back(), nullptr) << i;
    }
    std::vector<std::vector<char>> buffers(Connections * Depth, std::vector<char>(Transfer));
    size_t completed = 0;
    for (size_t i = 0; i < Connections; ++i) {
        for (size_t request = 0; request < Depth; ++request) {
            const uint64_t offset = ((i * Depth + request) * Transfer) % DiskSize;
            ASSERT_NE(nbd_aio_pread(handles[i].get(), buffers[i * Depth + request].data(), Transfer, offset,
                                    NBD_NULL_COMPLETION, 0),
                      -1)
                << nbd_get_error();
        }
    }
    for (NbdHandle& handle : handles) {
        while (nbd_aio_in_flight(handle.get()) > 0) {
            ASSERT_NE(nbd_poll(handle.get(), -1), -1) << nbd_get_error();
        }
        int64_t cookie;
        while ((cookie = nbd_aio_peek_command_completed(handle.get())) > 0) {
            EXPECT_EQ(nbd_aio_command_completed(handle.get(), cookie), 1) << nbd_get_error();
            ++completed;
        }
    }
    EXPECT_EQ(completed, Connections * Depth);
    handles.clear();
    ASSERT_TRUE(ConnectionThreadsEnd(nbdkit, idleThreads));

    const uint64_t idleBytes = FootprintOf(nbdkit).residentBytes;
    EXPECT_LE(idleBytes, startBytes + Slots * Transfer + Margin)
        << "resident " << startBytes / 1024 << " KiB after the first connections, " << idleBytes / 1024 << " KiB after "
        << Connections << " more";
    EXPECT_EQ(server.Stop(), ExitSuccess) << server.Errors();
}

} // namespace
} // namespace test
