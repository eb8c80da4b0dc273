#include "io/irp_tracker.h"

#include "io/device_object.h"
#include "nt/request_outcome.h"
#include "nt/status_name.h"
#include "ob/object.h"
#include "rtl/text.h"
#include "verifier/verifier_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

namespace nt {
namespace {

thread_local RequestOutcome lastOutcome;

std::string MajorName(UCHAR major)
{
    static const char* const names[] = {"IRP_MJ_CREATE",
                                        "IRP_MJ_CREATE_NAMED_PIPE",
                                        "IRP_MJ_CLOSE",
                                        "IRP_MJ_READ",
                                        "IRP_MJ_WRITE",
                                        "IRP_MJ_QUERY_INFORMATION",
                                        "IRP_MJ_SET_INFORMATION",
                                        "IRP_MJ_QUERY_EA",
                                        "IRP_MJ_SET_EA",
                                        "IRP_MJ_FLUSH_BUFFERS",
                                        "IRP_MJ_QUERY_VOLUME_INFORMATION",
                                        "IRP_MJ_SET_VOLUME_INFORMATION",
                                        "IRP_MJ_DIRECTORY_CONTROL",
                                        "IRP_MJ_FILE_SYSTEM_CONTROL",
                                        "IRP_MJ_DEVICE_CONTROL",
                                        "IRP_MJ_INTERNAL_DEVICE_CONTROL",
                                        "IRP_MJ_SHUTDOWN",
                                        "IRP_MJ_LOCK_CONTROL",
                                        "IRP_MJ_CLEANUP",
                                        "IRP_MJ_CREATE_MAILSLOT",
                                        "IRP_MJ_QUERY_SECURITY",
                                        "IRP_MJ_SET_SECURITY",
                                        "IRP_MJ_POWER",
                                        "IRP_MJ_SYSTEM_CONTROL",
                                        "IRP_MJ_DEVICE_CHANGE",
                                        "IRP_MJ_QUERY_QUOTA",
                                        "IRP_MJ_SET_QUOTA",
                                        "IRP_MJ_PNP"};
    return major <= IRP_MJ_MAXIMUM_FUNCTION ? names[major] : "major function " + std::to_string(major);
}

std::string Describe(PDEVICE_OBJECT device, UCHAR major)
{
    return MajorName(major) + " to " + NarrowName(device);
}

} // namespace

[[noreturn]] void FatalIrpMisuse(const char* message)
{
    std::fprintf(stderr, "platform: %s\n", message);
    std::abort();
}

IrpTracker& IrpTracker::Instance()
{
    static IrpTracker tracker;
    return tracker;
}

namespace {

// Each thread keeps the records it let go of for its next requests, so
// that handing out an IRP touches nothing another thread uses. A list
// from before the last power-off is dropped; the list of a thread that
// ends is freed, for a server's connection threads come and go.
struct FreeRecords {
    IrpRecord* first = nullptr;
    unsigned long generation = 0;
    ~FreeRecords()
    {
        if (first != nullptr) {
            IrpTracker::Instance().ReleaseFree(first, generation);
        }
    }
};
thread_local FreeRecords freeRecords;

} // namespace

IrpRecord* IrpTracker::TakeFree()
{
    if (freeRecords.generation != generation_.load()) {
        freeRecords = {nullptr, generation_.load()};
    }
    IrpRecord* record = freeRecords.first;
    if (record != nullptr) {
        freeRecords.first = record->nextFree;
    }
    return record;
}

void IrpTracker::GiveFree(IrpRecord* record)
{
    if (freeRecords.generation != generation_.load()) {
        freeRecords = {nullptr, generation_.load()};
    }
    record->nextFree = freeRecords.first;
    freeRecords.first = record;
}

IrpRecord* IrpTracker::Allocate(CCHAR stackSize)
{
    if (stackSize < 1 || stackSize > IrpBlock::MaximumStackSize) {
        FatalIrpMisuse("an IRP needs between one and eight stack locations");
    }
    IrpRecord* record = TakeFree();
    if (record == nullptr) {
        std::lock_guard guard(lock_);
        all_.push_back(std::make_unique<IrpRecord>());
        record = all_.back().get();
    }
    record->holds = 2;
    record->completing = false;
    record->completion.Arm();
    record->completedStatus = 0;
    record->completedInformation = 0;
    record->boost = -1;
    record->markedPending = false;
    record->bufferedOutput = false;
    record->checkInformationLength = false;
    record->outputLength = 0;
    record->copyBackTo = nullptr;
    record->systemBuffer.clear();
    record->event = nullptr;
    record->statusBlock = nullptr;
    record->fileObject = nullptr;
    std::memset(&record->block, 0, sizeof record->block);
    record->block.record = record;
    PIRP irp = &record->block.irp;
    record->irp = irp;
    irp->Type = 6;
    irp->Size = sizeof(IRP);
    irp->StackCount = stackSize;
    irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation = record->block.stack + stackSize;
    InitializeListHead(&irp->Tail.Overlay.ListEntry);
    InitializeListHead(&irp->ThreadListEntry);
    record->live.store(true, std::memory_order_release);
    return record;
}

IrpRecord* IrpTracker::Find(PIRP irp)
{
    // Every IRP the I/O manager hands out sits at the start of a block that
    // names its record; a record that is not live is one already let go.
    IrpRecord* record = reinterpret_cast<IrpBlock*>(irp)->record;
    return record != nullptr && record->live.load(std::memory_order_acquire) && record->irp == irp ? record : nullptr;
}

void IrpTracker::Release(IrpRecord* record)
{
    if (record->holds.fetch_sub(1) == 1) {
        Free(record);
    }
}

void IrpTracker::Complete(IrpRecord* record)
{
    // The completion lets go first, so that a sender still waiting takes
    // the last hold: what the IRP holds (its file object above all) is then
    // released on the sender's thread before its call returns, as the I/O
    // manager's completion does for a requester that waits. Once satisfied
    // the record may be the sender's again; it is not touched after that.
    bool last = record->holds.fetch_sub(1) == 1;
    record->completion.Satisfy();
    if (last) {
        Free(record);
    }
}

void IrpTracker::Free(IrpRecord* record)
{
    if (record->fileObject != nullptr) {
        DereferenceObject(record->fileObject);
        record->fileObject = nullptr;
    }
    // A buffered request may have carried a key or a disk's plain bytes;
    // a record waiting for reuse keeps none of them. What lies beyond the
    // size was wiped when an earlier, larger request let it go.
    std::fill(record->systemBuffer.begin(), record->systemBuffer.end(), 0);
    record->live.store(false, std::memory_order_release);
    GiveFree(record);
}

size_t IrpTracker::OutstandingCount() const
{
    std::lock_guard guard(lock_);
    size_t outstanding = 0;
    for (const auto& record : all_) {
        outstanding += record->live.load() && !record->completion.Satisfied() ? 1 : 0;
    }
    return outstanding;
}

void IrpTracker::ForEachBuffer(const std::function<void(const void*, size_t)>& visit) const
{
    std::lock_guard guard(lock_);
    for (const auto& record : all_) {
        if (record->systemBuffer.capacity() != 0) {
            visit(record->systemBuffer.data(), record->systemBuffer.capacity());
        }
    }
}

size_t IrpTracker::RecordCount() const
{
    std::lock_guard guard(lock_);
    return all_.size();
}

void IrpTracker::ReleaseFree(IrpRecord* first, unsigned long generation)
{
    std::lock_guard guard(lock_);
    if (generation != generation_.load()) {
        return;
    }
    std::unordered_set<const IrpRecord*> ending;
    for (IrpRecord* record = first; record != nullptr; record = record->nextFree) {
        ending.insert(record);
    }
    all_.erase(
        std::remove_if(all_.begin(), all_.end(), [&](const auto& record) { return ending.contains(record.get()); }),
        all_.end());
}

void IrpTracker::ReleaseAll()
{
    std::lock_guard guard(lock_);
    generation_.fetch_add(1);
    all_.clear();
}

NTSTATUS SendIrp(PDEVICE_OBJECT device, IrpRecord* record, bool wait)
{
    PIRP irp = record->irp;
    if (irp->CurrentLocation <= 1) {
        FatalIrpMisuse("IofCallDriver: the IRP has no stack location left");
    }
    irp->CurrentLocation--;
    irp->Tail.Overlay.CurrentStackLocation--;
    PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation;
    stack->DeviceObject = device;
    UCHAR major = stack->MajorFunction;

    NTSTATUS status;
    // Cleanup and close still reach a deleted device whose files are open.
    if (DeviceStateOf(device).deleted && major != IRP_MJ_CLEANUP && major != IRP_MJ_CLOSE) {
        Violation(Describe(device, major) + " sent after the device was deleted");
        irp->IoStatus.Status = STATUS_NO_SUCH_DEVICE;
        irp->IoStatus.Information = 0;
        IofCompleteRequest(irp, IO_NO_INCREMENT);
        status = STATUS_NO_SUCH_DEVICE;
    } else {
        status = device->DriverObject->MajorFunction[major](device, irp);
    }

    if (status == STATUS_PENDING) {
        bool marked = record->completion.Satisfied() ? record->markedPending
                                                     : (stack->Control & SL_PENDING_RETURNED) != 0;
        if (!marked) {
            Violation(Describe(device, major) + " returned STATUS_PENDING without marking the IRP pending");
        }
    } else if (!record->completion.Satisfied()) {
        Violation(Describe(device, major) + " returned " + DescribeStatus(status) +
                  " without completing the IRP or returning STATUS_PENDING");
        // The sender has moved on; a late completion must not touch its status block.
        record->statusBlock = nullptr;
        record->event = nullptr;
        record->copyBackTo = nullptr;
    } else if (record->completedStatus != status) {
        Violation(Describe(device, major) + " returned " + DescribeStatus(status) + " but completed the IRP with " +
                  DescribeStatus(record->completedStatus));
    }

    if (wait) {
        bool pended = status == STATUS_PENDING;
        if (pended) {
            while (record->completion.Wait(std::nullopt, true) != WaitWord::Outcome::Satisfied) {
            }
            status = record->completedStatus;
        }
        RecordOutcome(*record, pended);
    }
    IrpTracker::Instance().Release(record);
    return status;
}

void RecordOutcome(const IrpRecord& record, bool pended)
{
    if (!record.completion.Satisfied()) {
        return;
    }
    lastOutcome = {record.completedStatus, record.completedInformation, record.boost, pended};
}

const RequestOutcome& LastRequestOutcome()
{
    return lastOutcome;
}

} // namespace nt
