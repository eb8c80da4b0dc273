// What the verifier's hooks and its reports share: the violations seen, the
// faults and hooks armed, and the checkpoint the reports compare with.
#pragma once

#include "nt/verifier.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace nt {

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

// The one verifier of the process, whose hooks and reports share it.
VerifierData& SharedVerifierData();

} // namespace nt
