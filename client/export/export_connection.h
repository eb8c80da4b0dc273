// One NBD connection's road to its disk. Its requests run on emulated
// threads of the client process that the connection keeps for its
// lifetime, each thread with its own synchronous handle on one of the
// slots that serve the disk. One thread is made when the connection opens;
// another is made only when more requests are in flight at once than it
// has threads, so a client's queue depth spreads over the slots' workers.
// Taking an idle thread and giving it back takes no lock.
// Every connection is closed before its machine stops, as nbdkit closes
// connections before it unloads the plugin.
#pragma once

#include "client/library/device_handle.h"
#include "nt/machine.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class ExportMachine;

class ExportConnection {
public:
    // The most requests of one connection at once, and so the most threads
    // it makes: as many as nbdkit may run for one connection.
    static constexpr size_t MostLanes = 64;

    // Opens the first thread's handle; `made` is set only on success.
    static NTSTATUS Open(ExportMachine& machine, size_t disk, std::unique_ptr<ExportConnection>* made);
    ~ExportConnection();
    ExportConnection(const ExportConnection&) = delete;
    ExportConnection& operator=(const ExportConnection&) = delete;

    size_t Disk() const { return disk_; }

    // Whole sectors; a short transfer is reported as the end of the disk.
    NTSTATUS Read(uint64_t offset, void* buffer, ULONG length);
    NTSTATUS Write(uint64_t offset, const void* buffer, ULONG length);
    // The disk answers only once its container file is flushed, which
    // holds every write any slot of it acknowledged.
    NTSTATUS Flush();

private:
    struct Lane {
        std::unique_ptr<nt::Thread> thread;
        DeviceHandle handle;
        size_t index = 0; // in lanes_, and its bit in idle_
    };

    ExportConnection(ExportMachine& machine, size_t disk, size_t firstSlot);
    // Clears the lowest bit set in `mask` and sets `index` to it; false
    // when none is set.
    static bool TakeLowest(std::atomic<uint64_t>& mask, size_t* index);
    NTSTATUS AddLane(Lane** made);
    // An idle lane, or a new one; the caller gives it back with Release.
    NTSTATUS Acquire(Lane** lane);
    void Release(Lane* lane);
    template <class Request>
    NTSTATUS OnLane(Request request);

    ExportMachine& machine_;
    size_t disk_;
    // The lane of index n serves slot firstSlot_ + n of the disk's slots,
    // in turn, so that connections and their lanes spread over the slots.
    size_t firstSlot_;
    static_assert(MostLanes <= 64, "vacant_ and idle_ have a bit for each lane");
    // One bit for each index no lane has: a new lane takes the lowest, and
    // one that could not be opened gives it back.
    std::atomic<uint64_t> vacant_{MostLanes == 64 ? ~uint64_t(0) : (uint64_t(1) << MostLanes) - 1};
    // A lane is set here by the request that makes it, before it is ever
    // idle.
    std::array<std::unique_ptr<Lane>, MostLanes> lanes_;
    // One bit for each idle lane.
    std::atomic<uint64_t> idle_{0};
};
