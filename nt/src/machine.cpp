/*
 * Builds and tears down the one emulated kernel of the program and gives host code its ways in.
 * The constructor makes the kernel state, its base directories and a system process. Work then
 * enters through a Process, which makes a fresh emulated thread for each piece of work, and system
 * work such as driver loading and shutdown notices goes through the boot process in the same way.
 * The destructor stops the system threads before it releases what they may use.
 */
#include "nt/machine.h"

#include "ex/pool_tracker.h"
#include "fs/host_storage.h"
#include "io/device_object.h"
#include "io/file_object.h"
#include "io/irp_tracker.h"
#include "io/shutdown.h"
#include "ke/dispatcher.h"
#include "ke/kernel_state.h"
#include "nt/status_name.h"
#include "ob/directory.h"
#include "ob/name_lookup.h"
#include "ob/symbolic_link.h"
#include "ps/process.h"
#include "ps/thread.h"
#include "rtl/text.h"
#include "verifier/verifier_state.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace nt {
namespace {

KernelState* kernel = nullptr;

PVOID MakePermanentDirectory(std::u16string_view name)
{
    PVOID directory = CreateDirectoryObject();
    HeaderOf(directory)->permanent = true;
    if (!name.empty()) {
        InsertNamedObject(directory, name, nullptr);
    }
    return directory;
}

// Goes depth first, a directory's line before those of its children. A link's target is printed
// but not followed, so links cannot make the walk loop.
void Describe(PVOID directory, std::vector<std::string>& lines)
{
    for (PVOID child : DirectoryOf(directory).Children()) {
        std::string line = std::string(KindOf(child)->name) + " " + NarrowName(child);
        if (IsSymbolicLink(child)) {
            line += " -> " + Narrow(StateOf<SymbolicLink>(child).Target());
        }
        lines.push_back(line);
        if (IsDirectory(child)) {
            Describe(child, lines);
        }
        // Dropped only after the recursion, so the child outlives the listing of its own children.
        DereferenceObject(child);
    }
}

} // namespace

KernelState& Kernel()
{
    if (kernel == nullptr) {
        std::fprintf(stderr, "platform: a kernel routine was called while no machine is running\n");
        std::abort();
    }
    return *kernel;
}

Process::~Process()
{
    End();
    DereferenceObject(process_);
}

Thread::~Thread()
{
    EndThreadObject(thread_);
    DereferenceObject(thread_);
}

// The exchange returns the old flag, so of two host threads entering at once exactly one sees
// false. Locals go in reverse order: the binding ends before the flag clears, and the flag clears
// even if the call throws.
void Thread::Enter(void (*call)(void*), void* context)
{
    if (running_.exchange(true, std::memory_order_acquire)) {
        Violation("an emulated thread was entered by a second host thread while it was running");
    }
    struct Leaving {
        std::atomic<bool>& running;
        ~Leaving() { running.store(false, std::memory_order_release); }
    } leaving{running_};
    ThreadBinding binding(thread_);
    call(context);
}

std::unique_ptr<Thread> Process::CreateThread()
{
    return std::unique_ptr<Thread>(new Thread(CreateThreadObject(process_, ProcessStateOf(process_).system)));
}

// The temporary thread lives until the statement ends, so its object is ended and released once
// the work returns.
void Process::Run(const std::function<void()>& work)
{
    CreateThread()->Run(work);
}

void Process::End()
{
    if (ended_) {
        return;
    }
    // Set before the run, so that an End reached during termination returns at once.
    ended_ = true;
    Run([this] { TerminateProcessObject(process_); });
}

Machine::Machine(MachineOptions options)
{
    if (kernel != nullptr) {
        std::fprintf(stderr, "platform: only one machine may run at a time\n");
        std::abort();
    }
    ResetVerifier();
    kernel = new KernelState;
    if (options.testClock) {
        kernel->clock.UseTestTime();
    }
    kernel->rootDirectory = MakePermanentDirectory(u"");
    kernel->deviceDirectory = MakePermanentDirectory(u"\\Device");
    kernel->dosDevicesDirectory = MakePermanentDirectory(u"\\??");
    kernel->driverDirectory = MakePermanentDirectory(u"\\Driver");
    kernel->systemProcess = CreateProcessObject(u"", Token::LocalSystem(), true);
    // One reference stays with the kernel state; the other belongs to the Process below, whose
    // destructor drops it.
    ReferenceObject(kernel->systemProcess);
    bootProcess_.reset(new Process(kernel->systemProcess));
}

Machine::~Machine()
{
    // Set before the wake-up, so that woken waiters find the power going.
    kernel->poweringOff = true;
    WakeAllWaiters();
    std::vector<std::thread> threads;
    {
        // The list is taken out under the lock but joined without it, so a thread that needs this
        // lock to finish can still get it.
        std::lock_guard guard(kernel->threadsLock);
        threads.swap(kernel->systemThreads);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Makes the destructor's End do nothing: the system process is released without being
    // terminated.
    bootProcess_->ended_ = true;
    bootProcess_.reset();
    HostStorage::PowerOff();
    ForgetShutdownRegistrations();
    IrpTracker::Instance().ReleaseAll();
    PoolTracker::Instance().ReleaseAll();
    // Power-off: objects go without their delete procedures (nothing runs now).
    ReleaseAllObjects();
    delete kernel;
    kernel = nullptr;
}

NTSTATUS Machine::LoadDriver(const std::u16string& serviceName, const DriverImage& image)
{
    std::memset(image.data, 0, image.dataSize);
    NTSTATUS status = STATUS_SUCCESS;
    // Threads of earlier loads are not this driver's: with 2 running before and 3 after a failed
    // entry, 1 is reported.
    const size_t threadsBefore = kernel->runningSystemThreads;
    RunAsSystem([&] {
        PDRIVER_OBJECT driver = CreateDriverObject(serviceName);
        HeaderOf(driver)->permanent = true;
        InsertNamedObject(driver, u"\\Driver\\" + serviceName, nullptr);
        std::u16string registry = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + serviceName;
        // The string only points into `registry`, so a driver that wants the path after its entry
        // returns must copy it.
        UNICODE_STRING registryPath;
        RtlInitUnicodeString(&registryPath, registry.c_str());
        status = image.entry(driver, &registryPath);
        if (!NT_SUCCESS(status)) {
            // The image goes now: a thread still in it would run code and
            // data that are gone.
            if (size_t running = kernel->runningSystemThreads; running > threadsBefore) {
                Violation("driver entry failed with " + DescribeStatus(status) + " while " +
                          std::to_string(running - threadsBefore) + " system thread(s) it started still run");
            }
            for (PDEVICE_OBJECT device : DevicesOf(driver)) {
                Violation("driver entry failed with " + DescribeStatus(status) + " but left device " +
                          NarrowName(device) + " behind");
                DereferenceObject(device);
            }
            RemoveFromNamespace(driver);
            DereferenceObject(driver);
            return;
        }
        for (PDEVICE_OBJECT device : DevicesOf(driver)) {
            device->Flags &= ~DO_DEVICE_INITIALIZING;
            DereferenceObject(device);
        }
        driver_ = driver;
        // The driver object outlives this reference because it was made permanent above.
        DereferenceObject(driver);
    });
    if (NT_SUCCESS(status)) {
        verifier_.HoldReferencesFrom(image.data, image.dataSize);
        verifier_.Checkpoint();
    }
    return status;
}

std::unique_ptr<Process> Machine::CreateProcess(const std::u16string& imageFileName, Token token)
{
    std::unique_ptr<Process> process(new Process(CreateProcessObject(imageFileName, std::move(token), false)));
    process->Run([&] { HoldProcessImage(imageFileName); });
    return process;
}

void Machine::RunAsSystem(const std::function<void()>& work)
{
    bootProcess_->Run(work);
}

void Machine::Shutdown()
{
    RunAsSystem([] { NotifyShutdown(); });
}

void Machine::AdvanceClock(std::chrono::nanoseconds interval)
{
    std::lock_guard guard(kernel->dispatcherLock);
    kernel->clock.Advance(interval);
}

// Has no time limit. The lock is let go between looks so that waiters can register; called before
// AdvanceClock, it ensures they are counted before time moves.
void Machine::WaitForTimedWaiters(size_t count)
{
    while (true) {
        {
            std::lock_guard guard(kernel->dispatcherLock);
            if (kernel->clock.TimedWaiters() >= count) {
                return;
            }
        }
        std::this_thread::yield();
    }
}

std::vector<std::string> Machine::DescribeNamespace() const
{
    std::vector<std::string> lines;
    // The root itself gets no line, only what lies beneath it.
    Describe(kernel->rootDirectory, lines);
    return lines;
}

} // namespace nt
