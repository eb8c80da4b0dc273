// The IRP records the I/O manager keeps for reuse: a thread takes back the
// ones it let go of, and those of a thread that ends are freed, so a
// server whose connection threads come and go keeps no more than its
// threads in use need.
#include "io/irp_tracker.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using nt::IrpRecord;
using nt::IrpTracker;

// Hands out `count` IRPs at once and lets each go as sender and completion
// would.
void SendAndComplete(size_t count)
{
    std::vector<IrpRecord*> records;
    for (size_t i = 0; i < count; ++i) {
        records.push_back(IrpTracker::Instance().Allocate(1));
    }
    for (IrpRecord* record : records) {
        IrpTracker::Instance().Complete(record);
        IrpTracker::Instance().Release(record);
    }
}

TEST(IrpRecordsTest, AThreadReusesTheRecordsItLetGo)
{
    std::thread([] {
        SendAndComplete(5);
        const size_t kept = IrpTracker::Instance().RecordCount();
        for (int round = 0; round < 10; ++round) {
            SendAndComplete(5);
        }
        EXPECT_EQ(IrpTracker::Instance().RecordCount(), kept);
    }).join();
}

TEST(IrpRecordsTest, TheRecordsOfEndedThreadsAreFreed)
{
    const size_t before = IrpTracker::Instance().RecordCount();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([] { SendAndComplete(3); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(IrpTracker::Instance().RecordCount(), before);
}

} // namespace
