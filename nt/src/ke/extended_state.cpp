// Saving the extended processor state. The host saves the registers of its
// threads itself, so a save here records what the thread may now use: the
// verifier checks every announced vector use against it, and every restore
// against the save it must undo. A restore on NT puts back what the thread
// had before the save, so nothing the vector code left (key schedules,
// keystream) outlives the bulk call; the host's calling convention keeps
// no vector register across a call, so here clearing the saved features'
// registers does the same for the code around it, at a fraction of the cost
// of saving and reloading them.
#include "ntkernel.h"

#include "nt/vector_registers.h"
#include "verifier/verifier_state.h"

#include <cstdio>
#include <string>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

std::string Hex(ULONG64 value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

ULONG64 DetectEnabledFeatures()
{
#if defined(__i386__) || defined(__x86_64__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        return 0;
    }
    if (ecx & (1u << 27)) {
        ULONG low = 0, high = 0;
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        return (ULONG64(high) << 32) | low;
    }
    return (edx & (1u << 25)) ? XSTATE_MASK_LEGACY : XSTATE_MASK_LEGACY_FLOATING_POINT;
#else
    return 0;
#endif
}

ULONG64 EnabledFeatures()
{
    static const ULONG64 features = DetectEnabledFeatures();
    return features;
}

// The saves of one thread, innermost first. A thread that ends with a save
// still open has broken the contract.
struct ThreadSaves {
    PXSTATE_SAVE top = nullptr;
    // Unsaved use is reported once until the thread next saves or
    // restores, so that a loop of vector calls does not fill the report.
    bool unsavedUseReported = false;

    ~ThreadSaves()
    {
        if (top != nullptr) {
            nt::Violation("a thread ended with its extended processor state (mask " + Hex(top->Mask) +
                          ") saved and never restored");
        }
    }
};

thread_local ThreadSaves saves;

ULONG64 SavedMask()
{
    ULONG64 mask = 0;
    for (PXSTATE_SAVE save = saves.top; save != nullptr; save = save->Prev) {
        mask |= save->Mask;
    }
    return mask;
}

NTSTATUS Save(const char* routine, ULONG64 mask, PXSTATE_SAVE save)
{
    if (std::optional<NTSTATUS> failure = nt::InjectedFailure(routine)) {
        return *failure;
    }
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        nt::Violation(std::string(routine) + " called above DISPATCH_LEVEL");
    }
    const ULONG64 enabled = EnabledFeatures();
    if (mask & ~enabled) {
        nt::Violation(std::string(routine) + " asked for features " + Hex(mask & ~enabled) +
                      " that the system has not enabled");
    }
    save->Prev = saves.top;
    save->Owner = &saves;
    save->Mask = mask & enabled;
    save->Level = saves.top == nullptr ? 1 : UCHAR(saves.top->Level + 1);
    saves.top = save;
    saves.unsavedUseReported = false;
    return STATUS_SUCCESS;
}

VOID Restore(const char* routine, PXSTATE_SAVE save)
{
    if (save == nullptr || save != saves.top || save->Owner != &saves) {
        nt::Violation(std::string(routine) +
                      " given a state that is not the last one this thread saved (restored twice, out of order, "
                      "never saved, or saved by another thread)");
        return;
    }
    nt::ClearVectorRegisters(save->Mask);
    saves.top = save->Prev;
    saves.unsavedUseReported = false;
    save->Owner = nullptr;
}

} // namespace

ULONG64 RtlGetEnabledExtendedFeatures(ULONG64 featureMask)
{
    return EnabledFeatures() & featureMask;
}

NTSTATUS KeSaveExtendedProcessorState(ULONG64 mask, PXSTATE_SAVE xStateSave)
{
    return Save("KeSaveExtendedProcessorState", mask, xStateSave);
}

VOID KeRestoreExtendedProcessorState(PXSTATE_SAVE xStateSave)
{
    Restore("KeRestoreExtendedProcessorState", xStateSave);
}

NTSTATUS KeSaveFloatingPointState(PKFLOATING_SAVE floatSave)
{
    if (!(EnabledFeatures() & XSTATE_MASK_LEGACY_FLOATING_POINT)) {
        return STATUS_ILLEGAL_FLOAT_CONTEXT;
    }
    return Save("KeSaveFloatingPointState", RtlGetEnabledExtendedFeatures(XSTATE_MASK_LEGACY), &floatSave->State);
}

NTSTATUS KeRestoreFloatingPointState(PKFLOATING_SAVE floatSave)
{
    Restore("KeRestoreFloatingPointState", &floatSave->State);
    return STATUS_SUCCESS;
}

VOID VfNoteExtendedStateUse(ULONG64 mask)
{
    const ULONG64 saved = SavedMask();
    if ((mask & ~saved) == 0 || saves.unsavedUseReported) {
        return;
    }
    saves.unsavedUseReported = true;
    nt::Violation("vector code used the register state " + Hex(mask & ~saved) +
                  " on a thread that had not saved it (saved: " + Hex(saved) + ")");
}
