// IRPs as the I/O manager hands them out: each carries a record of who sent
// it, what must happen at completion, and what the verifier checks.
#pragma once

#include "ke/wait_word.h"
#include "nt/request_outcome.h"
#include "ntkernel.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace nt {

struct IrpRecord;

// The memory of an IRP: the IRP first, its stack locations after it, and
// the way back to its record.
struct IrpBlock {
    static constexpr int MaximumStackSize = 8;
    IRP irp;
    IO_STACK_LOCATION stack[MaximumStackSize];
    IrpRecord* record;
};

struct IrpRecord {
    // One hold for the sender until its call returns, one until completion.
    std::atomic<int> holds{2};
    std::atomic<bool> completing{false};
    // Satisfied once completed: the status below is in place by then.
    WaitWord completion;
    NTSTATUS completedStatus = 0;
    ULONG_PTR completedInformation = 0;
    CCHAR boost = -1;
    bool markedPending = false;

    // A buffered control or query: Information bytes go back to copyBackTo.
    bool bufferedOutput = false;
    bool checkInformationLength = false;
    ULONG outputLength = 0;
    PVOID copyBackTo = nullptr;
    std::vector<UCHAR> systemBuffer;
    MDL requestMdl{}; // the MDL of a direct-I/O transfer, kept with the record

    PKEVENT event = nullptr;
    PIO_STATUS_BLOCK statusBlock = nullptr;
    PFILE_OBJECT fileObject = nullptr; // referenced while the IRP lives

    IRP* irp = nullptr;
    IrpBlock block{};
    // Handed out and not yet let go; read without the tracker's lock.
    std::atomic<bool> live{false};
    IrpRecord* nextFree = nullptr;
};

class IrpTracker {
public:
    static IrpTracker& Instance();

    // A zeroed IRP with `stackSize` locations, none of them current yet.
    IrpRecord* Allocate(CCHAR stackSize);
    IrpRecord* Find(PIRP irp);
    // Drops one hold; the last one frees the IRP and what it carries.
    void Release(IrpRecord* record);
    // Drops the completion's hold and says that the IRP is completed.
    void Complete(IrpRecord* record);
    // IRPs not completed yet. A completed IRP may stay a moment longer, until
    // its completing thread lets go of it; it is no longer outstanding.
    size_t OutstandingCount() const;
    // The system buffer of every record, in use or kept for reuse, to the
    // end of its capacity: a reused buffer still holds what it last carried.
    void ForEachBuffer(const std::function<void(const void*, size_t)>& visit) const;
    // Records held, in use or kept for reuse.
    size_t RecordCount() const;
    void ReleaseAll();
    // Frees the records a host thread kept for reuse, as the thread ends:
    // nobody else would ever take them.
    void ReleaseFree(IrpRecord* first, unsigned long generation);

private:
    // Records are kept for reuse, so that a request allocates nothing.
    IrpRecord* TakeFree();
    void GiveFree(IrpRecord* record);
    void Free(IrpRecord* record);

    mutable std::mutex lock_; // guards all_
    std::vector<std::unique_ptr<IrpRecord>> all_;
    std::atomic<unsigned long> generation_{1};
};

// Sends an IRP to a device, with the verifier's checks around the dispatch.
// With `wait`, a pending request is waited for and its final status returned.
NTSTATUS SendIrp(PDEVICE_OBJECT device, IrpRecord* record, bool wait);

void RecordOutcome(const IrpRecord& record, bool pended);

// Stops the process: whoever sent the IRP broke a rule this platform cannot
// go on from.
[[noreturn]] void FatalIrpMisuse(const char* message);

} // namespace nt
