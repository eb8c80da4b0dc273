// The state of the one booted kernel: namespace roots, the system process,
// the dispatcher lock, the clock and the system threads.
#pragma once

#include "ke/clock.h"
#include "ntkernel.h"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace nt {

class KernelThread;

struct KernelState {
    PVOID rootDirectory = nullptr;
    PVOID deviceDirectory = nullptr;
    PVOID dosDevicesDirectory = nullptr;
    PVOID driverDirectory = nullptr;
    PEPROCESS systemProcess = nullptr;
    PKTHREAD bootThread = nullptr;

    std::mutex dispatcherLock;
    Clock clock;                     // guarded by dispatcherLock
    std::set<KernelThread*> threads; // guarded by dispatcherLock
    std::atomic<bool> poweringOff{false};

    std::mutex threadsLock;
    std::vector<std::thread> systemThreads;
    // System threads whose start routine has not yet ended.
    std::atomic<size_t> runningSystemThreads{0};

    std::mutex shutdownLock;
    std::vector<PDEVICE_OBJECT> shutdownDevices; // referenced

    std::atomic<ULONG_PTR> nextClientId{4};
};

// The booted kernel; aborts when no machine is running.
KernelState& Kernel();

} // namespace nt
