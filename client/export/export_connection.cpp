#include "client/export/export_connection.h"

#include "client/export/export_machine.h"
#include "client/library/disk_client.h"

#include <bit>
#include <malloc.h>

NTSTATUS ExportConnection::Open(ExportMachine& machine, size_t disk, std::unique_ptr<ExportConnection>* made)
{
    std::unique_ptr<ExportConnection> connection(new ExportConnection(machine, disk, machine.NextConnection(disk)));
    Lane* first = nullptr;
    NTSTATUS status = connection->AddLane(&first);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    connection->Release(first);
    *made = std::move(connection);
    return STATUS_SUCCESS;
}

ExportConnection::ExportConnection(ExportMachine& machine, size_t disk, size_t firstSlot)
    : machine_(machine), disk_(disk), firstSlot_(firstSlot)
{
}

ExportConnection::~ExportConnection()
{
    // Each handle is closed by the thread that opened it, before the thread ends.
    for (auto lane = lanes_.rbegin(); lane != lanes_.rend(); ++lane) {
        if (*lane != nullptr) {
            (*lane)->thread->Run([&] { (*lane)->handle.Close(); });
            lane->reset();
        }
    }
    // The connection's transfers were allocated by its server threads, in
    // allocator arenas that keep their free pages once the threads are
    // gone: a quarter of a gibibyte after 64 connections of four 1 MiB
    // requests. They go back to the system as each connection closes. A
    // sanitizer's allocator returns memory on its own terms, and its trim
    // stalls every thread's allocations for seconds.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    malloc_trim(0);
#endif
}

bool ExportConnection::TakeLowest(std::atomic<uint64_t>& mask, size_t* index)
{
    uint64_t bits = mask.load(std::memory_order_acquire);
    while (bits != 0) {
        const uint64_t lowest = bits & -bits;
        if (mask.compare_exchange_weak(bits, bits & ~lowest, std::memory_order_acquire)) {
            *index = std::countr_zero(lowest);
            return true;
        }
    }
    return false;
}

NTSTATUS ExportConnection::AddLane(Lane** made)
{
    size_t index = 0;
    if (!TakeLowest(vacant_, &index)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const std::vector<ULONG>& slots = machine_.Disks()[disk_].slots;
    auto lane = std::make_unique<Lane>();
    lane->index = index;
    lane->thread = machine_.Client().CreateThread();
    const ULONG slot = slots[(firstSlot_ + index) % slots.size()];
    NTSTATUS status = STATUS_SUCCESS;
    lane->thread->Run([&] { status = lane->handle.Open(DiskDeviceLink(slot)); });
    if (!NT_SUCCESS(status)) {
        vacant_.fetch_or(uint64_t(1) << index, std::memory_order_release);
        return status;
    }
    *made = lane.get();
    lanes_[index] = std::move(lane);
    return STATUS_SUCCESS;
}

NTSTATUS ExportConnection::Acquire(Lane** lane)
{
    size_t index = 0;
    if (TakeLowest(idle_, &index)) {
        *lane = lanes_[index].get();
        return STATUS_SUCCESS;
    }
    // Opening a handle takes a while; the connection's other requests go
    // on meanwhile.
    return AddLane(lane);
}

void ExportConnection::Release(Lane* lane)
{
    idle_.fetch_or(uint64_t(1) << lane->index, std::memory_order_release);
}

template <class Request>
NTSTATUS ExportConnection::OnLane(Request request)
{
    Lane* lane = nullptr;
    NTSTATUS status = Acquire(&lane);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    lane->thread->Run([&] { status = request(lane->handle.Get()); });
    Release(lane);
    return status;
}

NTSTATUS ExportConnection::Read(uint64_t offset, void* buffer, ULONG length)
{
    return OnLane([&](HANDLE handle) {
        ULONG_PTR transferred = 0;
        NTSTATUS status = ReadDisk(handle, offset, buffer, length, &transferred);
        // If 4096 bytes were asked for and 2048 came with a success status, the caller gets an
        // error; a failing status passes through unchanged.
        return NT_SUCCESS(status) && transferred != length ? STATUS_END_OF_FILE : status;
    });
}

NTSTATUS ExportConnection::Write(uint64_t offset, const void* buffer, ULONG length)
{
    return OnLane([&](HANDLE handle) {
        ULONG_PTR transferred = 0;
        NTSTATUS status = WriteDisk(handle, offset, buffer, length, &transferred);
        return NT_SUCCESS(status) && transferred != length ? STATUS_DISK_FULL : status;
    });
}

NTSTATUS ExportConnection::Flush()
{
    return OnLane(FlushDisk);
}
