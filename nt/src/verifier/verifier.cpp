#include "nt/verifier.h"

#include "ex/pool_tracker.h"
#include "io/irp_tracker.h"
#include "ke/kernel_state.h"
#include "ob/object.h"
#include "ps/process.h"
#include "ps/system_stacks.h"
#include "rtl/text.h"
#include "verifier/verifier_state.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace nt {
namespace {

struct CallFault {
    NTSTATUS status;
    unsigned remaining; // calls until the first failing one
    unsigned times;     // failing calls from there on
    bool raise;
};

struct VerifierData {
    mutable std::mutex lock;
    std::vector<std::string> violations;
    unsigned allocationCountdown = 0;
    bool allocationFailureDelivered = false;
    PoolRequest failedAllocation{};
    std::map<std::string, CallFault> callFaults;
    std::map<std::string, std::function<void()>> callHooks;
    // Whether any fault or hook is armed at all: the routines ask on every
    // call, and almost always nothing is.
    std::atomic<bool> armed{false};
    std::set<const void*> checkpointBlocks;
    std::set<std::pair<PVOID, HANDLE>> checkpointHandles;
    std::map<PVOID, long> checkpointReferences;
    // The loaded driver's writable data; a reference it points at is held.
    const void* driverData = nullptr;
    size_t driverDataSize = 0;
};

VerifierData& Data()
{
    static VerifierData data;
    return data;
}

struct HandleReport {
    std::set<std::pair<PVOID, HANDLE>> handles;
    std::vector<std::pair<std::pair<PVOID, HANDLE>, HandleEntry>> entries;
};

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
    for (int i = 0; i < 4; ++i) {
        char character = static_cast<char>((tag >> (8 * i)) & 0xFF);
        text.push_back(character >= 0x20 && character < 0x7F ? character : '.');
    }
    return tag == 0 ? "untagged" : "tag '" + text + "'";
}

} // namespace

void Violation(const std::string& message)
{
    std::lock_guard guard(Data().lock);
    Data().violations.push_back(message);
    if (std::getenv("KORVANE_VERIFIER_TRACE") != nullptr) {
        std::fprintf(stderr, "verifier: %s\n", message.c_str());
    }
}

void RunCallHook(const char* routine)
{
    VerifierData& data = Data();
    if (!data.armed.load(std::memory_order_acquire)) {
        return;
    }
    std::unique_lock guard(data.lock);
    auto hook = data.callHooks.find(routine);
    if (hook != data.callHooks.end()) {
        std::function<void()> action = std::move(hook->second);
        data.callHooks.erase(hook);
        guard.unlock();
        action();
    }
}

std::optional<NTSTATUS> InjectedFailure(const char* routine)
{
    VerifierData& data = Data();
    if (!data.armed.load(std::memory_order_acquire)) {
        return std::nullopt;
    }
    RunCallHook(routine);
    std::unique_lock guard(data.lock);
    auto found = data.callFaults.find(routine);
    if (found == data.callFaults.end()) {
        return std::nullopt;
    }
    if (found->second.remaining > 1) {
        --found->second.remaining;
        return std::nullopt;
    }
    CallFault fault = found->second;
    if (--found->second.times == 0) {
        data.callFaults.erase(found);
    }
    guard.unlock();
    if (fault.raise) {
        ExRaiseStatus(fault.status);
    }
    return fault.status;
}

bool InjectedAllocationFailure(size_t size, ULONG tag)
{
    VerifierData& data = Data();
    if (!data.armed.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard guard(data.lock);
    if (data.allocationCountdown == 0 || --data.allocationCountdown != 0) {
        return false;
    }
    data.allocationFailureDelivered = true;
    data.failedAllocation = PoolRequest{size, tag};
    return true;
}

void ResetVerifier()
{
    VerifierData& data = Data();
    std::lock_guard guard(data.lock);
    data.violations.clear();
    data.allocationCountdown = 0;
    data.allocationFailureDelivered = false;
    data.callFaults.clear();
    data.callHooks.clear();
    data.armed = false;
    data.checkpointBlocks.clear();
    data.checkpointHandles.clear();
    data.checkpointReferences.clear();
    data.driverData = nullptr;
    data.driverDataSize = 0;
}

std::vector<std::string> Verifier::Violations() const
{
    std::lock_guard guard(Data().lock);
    return Data().violations;
}

void Verifier::ClearViolations()
{
    std::lock_guard guard(Data().lock);
    Data().violations.clear();
}

void Verifier::FailAllocation(unsigned nth)
{
    std::lock_guard guard(Data().lock);
    Data().allocationCountdown = nth;
    Data().armed = true;
    Data().allocationFailureDelivered = false;
}

bool Verifier::AllocationFailureDelivered() const
{
    std::lock_guard guard(Data().lock);
    return Data().allocationFailureDelivered;
}

std::optional<PoolRequest> Verifier::FailedAllocation() const
{
    std::lock_guard guard(Data().lock);
    if (!Data().allocationFailureDelivered) {
        return std::nullopt;
    }
    return Data().failedAllocation;
}

void Verifier::FailCall(const std::string& routine, NTSTATUS status, unsigned nth, unsigned times)
{
    std::lock_guard guard(Data().lock);
    Data().callFaults[routine] = {status, nth, times, false};
    Data().armed = true;
}

void Verifier::RaiseInCall(const std::string& routine, NTSTATUS status, unsigned nth)
{
    std::lock_guard guard(Data().lock);
    Data().callFaults[routine] = {status, nth, 1, true};
    Data().armed = true;
}

void Verifier::BeforeCall(const std::string& routine, std::function<void()> action)
{
    std::lock_guard guard(Data().lock);
    Data().callHooks[routine] = std::move(action);
    Data().armed = true;
}

void Verifier::ClearFaults()
{
    std::lock_guard guard(Data().lock);
    Data().callFaults.clear();
    Data().callHooks.clear();
    Data().allocationCountdown = 0;
    Data().armed = false;
}

void Verifier::Checkpoint()
{
    std::set<const void*> blocks;
    PoolTracker::Instance().ForEach([&](const void* block, size_t, ULONG) { blocks.insert(block); });
    HandleReport handles;
    VisitLiveObjects(CollectKernelHandles, &handles);
    std::map<PVOID, long> references;
    VisitLiveObjects(CollectReferences, &references);
    std::lock_guard guard(Data().lock);
    Data().checkpointBlocks = std::move(blocks);
    Data().checkpointHandles = std::move(handles.handles);
    Data().checkpointReferences = std::move(references);
}

void Verifier::CheckQuiescent()
{
    std::vector<std::string> found;
    std::set<const void*> checkpointBlocks;
    std::set<std::pair<PVOID, HANDLE>> checkpointHandles;
    std::map<PVOID, long> checkpointReferences;
    std::map<PVOID, long> held;
    {
        std::lock_guard guard(Data().lock);
        checkpointBlocks = Data().checkpointBlocks;
        checkpointHandles = Data().checkpointHandles;
        checkpointReferences = Data().checkpointReferences;
        held = PointersIn(Data().driverData, Data().driverDataSize);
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
    std::lock_guard guard(Data().lock);
    Data().driverData = driverData;
    Data().driverDataSize = size;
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
