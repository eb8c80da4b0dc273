// Checks on the driver in the spirit of a driver verifier, and fault
// injection to reach its error paths.
#pragma once

#include "ntkernel.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nt {

enum class MemoryKind { LivePool, FreedPool, IrpBuffer, SystemThreadStack };

struct PoolRequest {
    size_t size;
    ULONG tag;
    bool operator==(const PoolRequest&) const = default;
};

class Verifier {
public:
    // Broken contracts seen so far, each a sentence naming what happened.
    std::vector<std::string> Violations() const;
    void ClearViolations();

    // The nth pool allocation from now on fails (1 = the next one).
    void FailAllocation(unsigned nth);
    // Whether an armed allocation failure has been delivered.
    bool AllocationFailureDelivered() const;
    // The allocation that an armed failure was delivered to.
    std::optional<PoolRequest> FailedAllocation() const;
    // The nth call of `routine` from now on fails with `status`, and so do
    // the `times` - 1 calls after it.
    void FailCall(const std::string& routine, NTSTATUS status, unsigned nth = 1, unsigned times = 1);
    // The nth call of `routine` from now on raises `status` as an exception.
    void RaiseInCall(const std::string& routine, NTSTATUS status, unsigned nth = 1);
    // Runs `action` when `routine` is next entered, before it does anything.
    void BeforeCall(const std::string& routine, std::function<void()> action);
    void ClearFaults();

    // Remembers what exists now (pool blocks, handles, references) as the
    // state the driver may keep for good; taken after a successful load.
    void Checkpoint();
    // Reports as violations whatever was taken since the checkpoint and not
    // given back: pool blocks, handles, object references, IRPs.
    void CheckQuiescent();
    // The driver image's writable data. A reference on an object that a
    // pointer there names is the driver's to keep, as a cache it holds for
    // good does: each such pointer accounts for one reference.
    void HoldReferencesFrom(const void* driverData, size_t size);

    // From now on the bytes of each freed pool block are kept for
    // ForEachMemory.
    void KeepFreedPoolContents();
    // Every memory a driver may have left a secret in: live pool blocks, the
    // kept bytes of freed ones, the system buffers of IRPs, in use or kept
    // for reuse, and the stacks of the running system threads.
    void ForEachMemory(const std::function<void(const void* block, size_t size, MemoryKind kind)>& visit) const;

    size_t LivePoolBlocks() const;
    void ForEachPoolBlock(const std::function<void(const void* block, size_t size, ULONG tag)>& visit) const;
};

} // namespace nt
