// One booted emulated kernel: its namespace, its processes, the drivers it
// loaded, its shutdown, and the verifier that watches them.
#pragma once

#include "nt/host_storage.h"
#include "nt/token.h"
#include "nt/verifier.h"
#include "ntkernel.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace nt {

class Machine;

// An emulated thread of a user process, kept across calls: a client that
// serves one long-lived user (an NBD connection) keeps its thread instead
// of making a thread object, and taking the kernel's locks, for every
// call. Like an NT thread it runs one call at a time.
class Thread {
public:
    // Ends the thread; its object becomes signalled and is released.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Runs work on the calling host thread as this emulated thread.
    template <class Work>
    void Run(Work&& work)
    {
        Enter([](void* context) { (*static_cast<std::remove_reference_t<Work>*>(context))(); },
              const_cast<void*>(static_cast<const void*>(&work)));
    }

private:
    friend class Process;
    explicit Thread(PKTHREAD thread) : thread_(thread) {}
    void Enter(void (*call)(void*), void* context);
    PKTHREAD thread_;
    std::atomic<bool> running_{false};
};

// An emulated user-mode process. Code given to Run executes on the calling
// host thread as a thread of this process, so the native services it calls
// are requests of this process.
class Process {
public:
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    PEPROCESS Object() const { return process_; }
    // A new thread of this process, for as many calls as its owner makes.
    std::unique_ptr<Thread> CreateThread();
    // Runs work on a thread of this process made for this one call.
    void Run(const std::function<void()>& work);
    // Ends the process: its handles are closed as the system closes them.
    void End();
    bool Ended() const { return ended_; }

private:
    friend class Machine;
    explicit Process(PEPROCESS process) : process_(process) {}
    PEPROCESS process_;
    bool ended_ = false;
};

// A driver as the loader sees it: its entry point and its writable data,
// which every load starts from zero as a freshly mapped image does.
struct DriverImage {
    PDRIVER_INITIALIZE entry;
    void* data;
    size_t dataSize;
};

struct MachineOptions {
    // Waits with a time-out measure a clock that only AdvanceClock moves.
    bool testClock = false;
};

class Machine {
public:
    explicit Machine(MachineOptions options = {});
    // Powers off: system threads are stopped where they wait, everything is
    // released. No driver teardown runs, as on a real power-off.
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Calls a driver's entry on the boot thread, as the system loads a
    // driver. On failure the driver object is discarded.
    NTSTATUS LoadDriver(const std::u16string& serviceName, const DriverImage& image);
    PDRIVER_OBJECT Driver() const { return driver_; }

    std::unique_ptr<Process> CreateProcess(const std::u16string& imageFileName, Token token);
    // Runs work as a thread of the system process (what the boot thread is).
    void RunAsSystem(const std::function<void()>& work);

    // Sends the shutdown notification to every device registered for it.
    void Shutdown();

    // Test time, in 100-nanosecond units.
    void AdvanceClock(std::chrono::nanoseconds interval);
    // Blocks until at least `count` threads wait with a time-out.
    void WaitForTimedWaiters(size_t count);

    // Host storage. A volume maps a host directory to the next volume device
    // \Device\HarddiskVolumeN (N from 1) with the drive-letter link \??\X:;
    // names on it are host names, compared case-sensitively.
    NTSTATUS MountVolume(char16_t letter, const std::filesystem::path& hostDirectory);
    // The volume goes as a removed disk goes: its names disappear, new opens
    // fail, and requests through handles still open answer
    // STATUS_DEVICE_DOES_NOT_EXIST.
    NTSTATUS VanishVolume(char16_t letter);
    // \??\PhysicalDriveN, the device \Device\HarddiskN\DRN, backed by a host
    // file or block device.
    NTSTATUS AttachPhysicalDrive(ULONG number, const std::filesystem::path& hostPath,
                                 PhysicalDriveOptions options = {});
    // How many flushes of the host file the file services have carried out.
    unsigned long FlushCount(const std::filesystem::path& hostFile) const;

    Verifier& GetVerifier() { return verifier_; }
    // Checks that the driver gave back everything it took since its load.
    void CheckQuiescent() { verifier_.CheckQuiescent(); }

    // The namespace as it stands, one line per object: the kind, the full
    // name, and for links their target.
    std::vector<std::string> DescribeNamespace() const;

private:
    PDRIVER_OBJECT driver_ = nullptr;
    Verifier verifier_;
    std::unique_ptr<Process> bootProcess_;
};

} // namespace nt
