#include "verifier/verifier_state.h"

#include "verifier/verifier_data.h"

#include <cstdio>
#include <cstdlib>

namespace nt {

VerifierData& SharedVerifierData()
{
    static VerifierData data;
    return data;
}

void Violation(const std::string& message)
{
    std::lock_guard guard(SharedVerifierData().lock);
    SharedVerifierData().violations.push_back(message);
    if (std::getenv("KORVANE_VERIFIER_TRACE") != nullptr) {
        std::fprintf(stderr, "verifier: %s\n", message.c_str());
    }
}

void RunCallHook(const char* routine)
{
    VerifierData& data = SharedVerifierData();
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
    VerifierData& data = SharedVerifierData();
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
    VerifierData& data = SharedVerifierData();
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
    VerifierData& data = SharedVerifierData();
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

} // namespace nt
