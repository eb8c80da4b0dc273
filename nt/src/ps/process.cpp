#include "ps/process.h"

#include "ke/dispatcher.h"
#include "ke/kernel_state.h"

namespace nt {

const ObjectKind ProcessKind = {"Process", nullptr, nullptr};

PEPROCESS CreateProcessObject(std::u16string imageFileName, Token token, bool system)
{
    auto state = std::make_unique<ProcessState>();
    ProcessState* raw = state.get();
    raw->imageFileName = std::move(imageFileName);
    raw->token = std::move(token);
    raw->system = system;
    raw->id = Kernel().nextClientId.fetch_add(4);
    auto* process = static_cast<PEPROCESS>(CreateObject(ProcessKind, sizeof(KPROCESS), std::move(state)));
    // The object header owns the state, so this pointer is good for as long as the object lives.
    process->State = raw;
    InitializeDispatcherHeader(&process->Header, ProcessObjectType);
    return process;
}

ProcessState& ProcessStateOf(PEPROCESS process)
{
    return *process->State;
}

HandleTable& HandleTableOf(PEPROCESS process)
{
    return ProcessStateOf(process).handles;
}

void TerminateProcessObject(PEPROCESS process)
{
    ProcessState& state = ProcessStateOf(process);
    state.terminated = true;
    // Entries returns a copy, so removal is possible inside the loop. Remove fails for handles
    // closed meanwhile, which keeps their counts from being dropped twice.
    for (auto& [handle, entry] : state.handles.Entries()) {
        HandleEntry removed;
        if (state.handles.Remove(handle, &removed)) {
            ReleaseHandleReference(removed.object);
        }
    }
    SignalObject(&process->Header);
}

} // namespace nt
