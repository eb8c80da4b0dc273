#include "ps/thread.h"

#include "ke/dispatcher.h"
#include "ke/kernel_state.h"
#include "nt/status_name.h"
#include "ob/handle_table.h"
#include "ps/process.h"
#include "ps/system_stacks.h"
#include "rtl/text.h"
#include "verifier/verifier_state.h"

#include <thread>

namespace nt {
namespace {

void DeleteThread(PVOID body)
{
    auto* thread = static_cast<PKTHREAD>(body);
    {
        std::lock_guard guard(Kernel().dispatcherLock);
        Kernel().threads.erase(thread->State);
    }
    DereferenceObject(ThreadStateOf(thread).process);
}

} // namespace

const ObjectKind ThreadKind = {"Thread", DeleteThread, nullptr};

PKTHREAD CreateThreadObject(PEPROCESS process, bool system)
{
    auto state = std::make_unique<ThreadState>();
    ThreadState* raw = state.get();
    raw->process = process;
    raw->system = system;
    raw->id = Kernel().nextClientId.fetch_add(4);
    ReferenceObject(process);
    auto* thread = static_cast<PKTHREAD>(CreateObject(ThreadKind, sizeof(KTHREAD), std::move(state)));
    thread->State = raw;
    InitializeDispatcherHeader(&thread->Header, ThreadObjectType);
    // Published last: code that walks the set under this lock finds State and the header already
    // filled in.
    std::lock_guard guard(Kernel().dispatcherLock);
    Kernel().threads.insert(raw);
    return thread;
}

ThreadState& ThreadStateOf(PKTHREAD thread)
{
    // Every thread object's state is a ThreadState: CreateThreadObject makes them.
    return static_cast<ThreadState&>(*thread->State);
}

ThreadState& CurrentThreadState()
{
    return ThreadStateOf(CurrentThread());
}

void EndThreadObject(PKTHREAD thread)
{
    SignalObject(&thread->Header);
}

} // namespace nt

using namespace nt;

PETHREAD PsGetCurrentThread()
{
    return KeGetCurrentThread();
}

PEPROCESS PsGetCurrentProcess()
{
    return CurrentThreadState().process;
}

HANDLE PsGetCurrentProcessId()
{
    return PsGetProcessId(PsGetCurrentProcess());
}

HANDLE PsGetProcessId(PEPROCESS process)
{
    return reinterpret_cast<HANDLE>(ProcessStateOf(process).id);
}

NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                              HANDLE processHandle, PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine,
                              PVOID startContext)
{
    if (auto injected = InjectedFailure("PsCreateSystemThread")) {
        return *injected;
    }
    if (processHandle != nullptr) {
        Violation("PsCreateSystemThread: only threads of the system process are supported");
        return STATUS_NOT_SUPPORTED;
    }
    KernelState& kernel = Kernel();
    PKTHREAD thread = CreateThreadObject(kernel.systemProcess, true);
    ULONG attributes = objectAttributes != nullptr ? objectAttributes->Attributes : 0;
    NTSTATUS status = CreateHandle(thread, desiredAccess, attributes, KernelMode, threadHandle);
    if (!NT_SUCCESS(status)) {
        // A thread nobody could wait for or close is never started.
        DereferenceObject(thread);
        return status;
    }
    if (clientId != nullptr) {
        clientId->UniqueProcess = reinterpret_cast<HANDLE>(ProcessStateOf(kernel.systemProcess).id);
        clientId->UniqueThread = reinterpret_cast<HANDLE>(ThreadStateOf(thread).id);
    }
    // The running thread holds the creation reference until it ends.
    std::lock_guard guard(kernel.threadsLock);
    ++kernel.runningSystemThreads;
    kernel.systemThreads.emplace_back([&kernel, thread, startRoutine, startContext] {
        {
            SystemStacks::Entry stack;
            ThreadBinding binding(thread);
            // Where a test can hold a new system thread back before its
            // start routine runs.
            RunCallHook("PspSystemThreadStartup");
            try {
                startRoutine(startContext);
            } catch (const ThreadTermination&) {
            } catch (const NT_RAISED_EXCEPTION& raised) {
                Violation("system thread ended by an unhandled exception " + DescribeStatus(raised.ExceptionCode));
            }
        }
        // Before the thread is signalled: whoever waits for it may count.
        --kernel.runningSystemThreads;
        EndThreadObject(thread);
        ThreadBinding binding(thread);
        DereferenceObject(thread);
    });
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus)
{
    if (!CurrentThreadState().system) {
        Violation("PsTerminateSystemThread called on a thread that is not a system thread");
    }
    throw ThreadTermination{exitStatus};
}
