// What one client can cost the server: a client that queues large reads
// and never reads a reply, and a crowd of idle connections, each against
// the server's resident size and threads. Neither takes the export away
// from the next client. Figures are printed; the bounds are the caps'.
#include "client/cli/command.h"
#include "tests/container/container_fixture.h"
#include "tests/nbd/process_memory.h"
#include "tests/nbd/raw_nbd_client.h"
#include "tests/nbd/serve_process.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

namespace test {
namespace {

constexpr uint64_t MiB = 1 << 20;

class ClientCapsTest : public ContainerTest {
protected:
    void SetUp() override
    {
        REQUIRE_PROGRAM("nbdkit");
        REQUIRE_PROGRAM("nbdcopy");
        REQUIRE_PROGRAM("nbdinfo");
        container_ = Make("disk.img", 64 * MiB, "aes256");
    }

    void TearDown() override
    {
        if (server_ > 0) {
            StopBackgroundServer(server_);
        }
    }

    // korvane serve --background with `extra`; nbdkit's pid.
    pid_t Serve(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> arguments = {"serve",        PathOf("disk.img"), "--socket",        Socket(),
                                              "--background", "--passphrase-env", PassphraseVariable};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const ProgramResult served = Korvane(arguments);
        EXPECT_EQ(served.exitStatus, ExitSuccess) << served.messages;
        std::ifstream(Socket() + ".pid") >> server_;
        return server_;
    }

    std::string Socket() const { return PathOf("nbd.sock"); }
    std::string Uri() const { return "nbd+unix:///disk.img?socket=" + Socket(); }

    static void Print(const char* when, const ProcessFootprint& footprint)
    {
        std::cout << "  nbdkit " << when << ": " << footprint.residentBytes / 1024 << " KiB resident, "
                  << footprint.threads << " threads\n";
    }

    UnlockedContainer container_;
    pid_t server_ = -1;
};

TEST_F(ClientCapsTest, AClientThatNeverReadsItsRepliesHoldsItsBudgetAndTakesNothingDown)
{
    const pid_t server = Serve();
    ASSERT_GT(server, 0);
    const ProcessFootprint before = FootprintOf(server);
    ProcessFootprint peak = before;
    {
        std::optional<RawNbdClient> greedy = RawNbdClient::Connect(Socket());
        ASSERT_TRUE(greedy);
        unsigned queued = 0;
        for (; queued < 86 && greedy->SendRead((queued % 2) * 32 * MiB, 32 * MiB); ++queued) {
        }
        EXPECT_EQ(queued, 86u);
        // Until the server holds a whole reply it cannot send; then a while
        // more, for whatever else it would take.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (peak.residentBytes < before.residentBytes + 32 * MiB && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            peak.residentBytes = std::max(peak.residentBytes, FootprintOf(server).residentBytes);
        }
        for (int samples = 0; samples < 50; ++samples) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const ProcessFootprint now = FootprintOf(server);
            peak = {std::max(peak.residentBytes, now.residentBytes), std::max(peak.threads, now.threads)};
        }
    }
    std::cout << "a client queueing 86 reads of 32 MiB and reading no reply:\n";
    Print("before", before);
    Print("at its peak", peak);
    EXPECT_GE(peak.residentBytes, before.residentBytes + 32 * MiB) << "the server never held a reply";
    // The default budget of 64 MiB in flight, and room for the reads' road
    // through the driver.
    EXPECT_LE(peak.residentBytes, before.residentBytes + 96 * MiB);

    // The greedy client has closed with its replies pending; the export
    // still serves the whole disk to the next one.
    const ProgramResult copied = RunProgram({"nbdcopy", Uri(), PathOf("copy.img")});
    ASSERT_EQ(copied.exitStatus, 0) << copied.messages;
    EXPECT_TRUE(ProcessAlive(server));
    EXPECT_TRUE(ReadHostFile(directory / "copy.img") == OpensslDecryptedDisk(container_));
    Print("after", FootprintOf(server));
}

TEST_F(ClientCapsTest, IdleConnectionsPastTheCapAreRefusedAndCostNoMore)
{
    const pid_t server = Serve();
    ASSERT_GT(server, 0);
    const ProcessFootprint before = FootprintOf(server);
    std::vector<RawNbdClient> idle;
    for (int tries = 0; tries < 200; ++tries) {
        if (std::optional<RawNbdClient> client = RawNbdClient::Connect(Socket())) {
            idle.push_back(std::move(*client));
        }
    }
    const ProcessFootprint crowded = FootprintOf(server);
    std::cout << "200 idle connections, " << idle.size() << " taken:\n";
    Print("before", before);
    Print("with them", crowded);
    EXPECT_EQ(idle.size(), 16u);
    // One nbdkit thread and one emulated thread of the client process for
    // each connection taken.
    EXPECT_LE(crowded.threads, before.threads + 2 * 16);
    EXPECT_LE(crowded.residentBytes, before.residentBytes + 32 * MiB);
    idle.clear();

    // Their places are free again once the server has seen them close.
    std::optional<RawNbdClient> later;
    for (int tries = 0; tries < 500 && !later; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (std::optional<RawNbdClient> client = RawNbdClient::Connect(Socket())) {
            later.emplace(std::move(*client));
        }
    }
    ASSERT_TRUE(later);
    EXPECT_EQ(later->ExportSize(), 64 * MiB);
    Print("after", FootprintOf(server));
}

TEST_F(ClientCapsTest, EachCapHasItsOption)
{
    const pid_t server = Serve({"--max-connections", "2", "--threads-per-connection", "4", "--max-in-flight", "1M"});
    ASSERT_GT(server, 0);
    // Four threads share the megabyte: a quarter of it per request.
    const ProgramResult info = RunProgram({"nbdinfo", Uri()});
    EXPECT_NE(info.output.find("block_size_maximum: 262144"), std::string::npos) << info.output;
    std::optional<RawNbdClient> first = RawNbdClient::Connect(Socket());
    std::optional<RawNbdClient> second = RawNbdClient::Connect(Socket());
    EXPECT_TRUE(first && second);
    EXPECT_FALSE(RawNbdClient::Connect(Socket())) << "a third client was taken";

    for (const char* refused : {"--max-connections=0", "--threads-per-connection=65", "--max-in-flight=1K"}) {
        const ProgramResult result = Korvane({"serve", PathOf("disk.img"), "--socket", PathOf("other.sock"), refused,
                                              "--passphrase-env", PassphraseVariable});
        EXPECT_EQ(result.exitStatus, ExitRefused) << refused << ": " << result.messages;
    }
}

} // namespace
} // namespace test
