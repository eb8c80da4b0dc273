#include "nt/verifier.h"

#include "ex/pool_tracker.h"
#include "io/irp_tracker.h"
#include "ke/kernel_state.h"
#include "ob/object.h"
#include "ps/process.h"
#include "ps/system_stacks.h"
#include "rtl/text.h"
#include "verifier/verifier_data.h"
#include "verifier/verifier_state.h"

#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace nt {
namespace {

// handles is for lookup against a checkpoint; entries also keeps the HandleEntry, which names the
// object in a report.
struct HandleReport {
    std::set<std::pair<PVOID, HANDLE>> handles;
    std::vector<std::pair<std::pair<PVOID, HANDLE>, HandleEntry>> entries;
};

// Visitor for VisitLiveObjects; context must point to a HandleReport. Handles are keyed by process
// body and value together, since two processes can use the same handle value.
void CollectKernelHandles(ObjectHeader* header, PVOID body, void* context)
{
    if (header->kind != &ProcessKind) {
        return;
    }
    auto* report = static_cast<HandleReport*>(context);
    for (auto& [handle, entry] : ProcessStateOf(static_cast<PEPROCESS>(body)).handles.Entries()) {
        if (entry.creatorMode == KernelMode) {
            report->handles.insert({body, handle});
            report->entries.push_back({{body, handle}, entry});
        }
    }
}

// How often each pointer value stands in the aligned pointer slots of a
// block.
std::map<PVOID, long> PointersIn(const void* block, size_t size)
{
    std::map<PVOID, long> pointers;
    const auto* bytes = static_cast<const unsigned char*>(block);
    // Stops before a slot that would run past the end: with 8-byte pointers, size 20 reads offsets
    // 0 and 8. A null block gives an empty map.
    for (size_t offset = 0; bytes != nullptr && offset + sizeof(PVOID) <= size; offset += alignof(PVOID)) {
        PVOID value;
        std::memcpy(&value, bytes + offset, sizeof value);
        if (value != nullptr) {
            ++pointers[value];
        }
    }
    return pointers;
}

void CollectReferences(ObjectHeader* header, PVOID body, void* context)
{
    auto* references = static_cast<std::map<PVOID, long>*>(context);
    long count = header->externalReferences.load();
    if (count != 0) {
        (*references)[body] = count;
    }
}

std::string TagText(ULONG tag)
{
    std::string text;
    // Lowest byte first, so 0x64636261 reads abcd; unprintable bytes become dots.
    for (int i = 0; i < 4; ++i) {
        char character = static_cast<char>((tag >> (8 * i)) & 0xFF);
        text.push_back(character >= 0x20 && character < 0x7F ? character : '.');
    }
    return tag == 0 ? "untagged" : "tag '" + text + "'";
}

} // namespace

std::vector<std::string> Verifier::Violations() const
{
    std::lock_guard guard(SharedVerifierData().lock);
    return SharedVerifierData().violations;
}

void Verifier::ClearViolations()
{
    std::lock_guard guard(SharedVerifierData().lock);
    SharedVerifierData().violations.clear();
}

void Verifier::FailAllocation(unsigned nth)
{
    std::lock_guard guard(SharedVerifierData().lock);
    SharedVerifierData().allocationCountdown = nth;
    SharedVerifierData().armed = true;
    SharedVerifierData().allocationFailureDelivered = false;
}

bool Verifier::AllocationFailureDelivered() const
{
    std::lock_guard guard(SharedVerifierData().lock);
    return SharedVerifierData().allocationFailureDelivered;
}

std::optional<PoolRequest> Verifier::FailedAllocation() const
{
    std::lock_guard guard(SharedVerifierData().lock);
    if (!SharedVerifierData().allocationFailureDelivered) {
        return std::nullopt;
    }
    return SharedVerifierData().failedAllocation;
}

void Verifier::FailCall(const std::string& routine, NTSTATUS status, unsigned nth, unsigned times)
{
    std::lock_guard guard(SharedVerifierData().lock);
    SharedVerifierData().callFaults[routine] = {status, nth, times, false};
    SharedVerifierData().armed = true;
}

void Verifier::RaiseInCall(const std::string& routine, NTSTATUS status, unsigned nth)
{
    std::lock_guard guard(SharedVerifierData().lock);
    SharedVerifierData().callFaults[routine] = {status, nth, 1, true};
    SharedVerifierData().armed = true;
}

void Verifier::BeforeCall(const std::string& routine, std::function<void()> action)
{
    std::lock_guard guard(SharedVerifierData().lock);
    SharedVerifierData().callHooks[routine] = std::move(action);
    SharedVerifierData().armed = true;
}

void Verifier::ClearFaults()
{
    std::lock_guard guard(SharedVerifierData().lock);
    SharedVerifierData().callFaults.clear();
    SharedVerifierData().callHooks.clear();
    SharedVerifierData().allocationCountdown = 0;
    SharedVerifierData().armed = false;
}

void Verifier::Checkpoint()
{
    std::set<const void*> blocks;
    PoolTracker::Instance().ForEach([&](const void* block, size_t, ULONG) { blocks.insert(block); });
    HandleReport handles;
    VisitLiveObjects(CollectKernelHandles, &handles);
    std::map<PVOID, long> references;
    VisitLiveObjects(CollectReferences, &references);
    std::lock_guard guard(SharedVerifierData().lock);
    SharedVerifierData().checkpointBlocks = std::move(blocks);
    SharedVerifierData().checkpointHandles = std::move(handles.handles);
    SharedVerifierData().checkpointReferences = std::move(references);
}

void Verifier::CheckQuiescent()
{
    std::vector<std::string> found;
    std::set<const void*> checkpointBlocks;
    std::set<std::pair<PVOID, HANDLE>> checkpointHandles;
    std::map<PVOID, long> checkpointReferences;
    std::map<PVOID, long> held;
    {
        std::lock_guard guard(SharedVerifierData().lock);
        checkpointBlocks = SharedVerifierData().checkpointBlocks;
        checkpointHandles = SharedVerifierData().checkpointHandles;
        checkpointReferences = SharedVerifierData().checkpointReferences;
        held = PointersIn(SharedVerifierData().driverData, SharedVerifierData().driverDataSize);
    }
    PoolTracker::Instance().ForEach([&](const void* block, size_t size, ULONG tag) {
        if (checkpointBlocks.count(block) == 0) {
            found.push_back("pool block of " + std::to_string(size) + " bytes, " + TagText(tag) + ", leaked");
        }
    });
    HandleReport handles;
    VisitLiveObjects(CollectKernelHandles, &handles);
    for (auto& [place, entry] : handles.entries) {
        if (checkpointHandles.count(place) == 0) {
            found.push_back("kernel handle to " + NarrowName(entry.object) + " left open");
        }
    }
    std::map<PVOID, long> references;
    VisitLiveObjects(CollectReferences, &references);
    for (auto& [object, count] : references) {
        long allowed = checkpointReferences[object] + held[object];
        if (count > allowed) {
            found.push_back(std::to_string(count - allowed) + " reference(s) to " + NarrowName(object) + " left held");
        }
    }
    size_t irps = IrpTracker::Instance().OutstandingCount();
    if (irps != 0) {
        found.push_back(std::to_string(irps) + " IRP(s) never completed");
    }
    for (const std::string& message : found) {
        Violation(message);
    }
}

void Verifier::HoldReferencesFrom(const void* driverData, size_t size)
{
    std::lock_guard guard(SharedVerifierData().lock);
    SharedVerifierData().driverData = driverData;
    SharedVerifierData().driverDataSize = size;
}

size_t Verifier::LivePoolBlocks() const
{
    return PoolTracker::Instance().LiveCount();
}

void Verifier::KeepFreedPoolContents()
{
    PoolTracker::Instance().KeepFreedContents(true);
}

void Verifier::ForEachMemory(const std::function<void(const void*, size_t, MemoryKind)>& visit) const
{
    PoolTracker::Instance().ForEach(
        [&](const void* block, size_t size, ULONG) { visit(block, size, MemoryKind::LivePool); });
    PoolTracker::Instance().ForEachFreed(
        [&](const void* block, size_t size) { visit(block, size, MemoryKind::FreedPool); });
    IrpTracker::Instance().ForEachBuffer(
        [&](const void* block, size_t size) { visit(block, size, MemoryKind::IrpBuffer); });
    SystemStacks::Instance().ForEach(
        [&](const void* bytes, size_t size) { visit(bytes, size, MemoryKind::SystemThreadStack); });
}

void Verifier::ForEachPoolBlock(const std::function<void(const void*, size_t, ULONG)>& visit) const
{
    PoolTracker::Instance().ForEach(visit);
}

} // namespace nt
