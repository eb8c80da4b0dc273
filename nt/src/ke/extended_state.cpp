// Saving the extended processor state. As on NT, a save copies the
// thread's registers of the features it names to a save area and the
// restore puts them back, so whatever the vector code left in them (key
// schedules, keystream) is gone once the bulk call ends; on the host such
// registers would otherwise be written to the stack by the next lazy symbol
// binding or signal. A save also records what the thread may now use: the
// verifier checks every announced vector use against it, and every restore
// against the save it must undo.
#include "ntkernel.h"

#include "verifier/verifier_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

bool HasXsave()
{
#if defined(__i386__) || defined(__x86_64__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 27));
#else
    return false;
#endif
}

// The bytes a save of every enabled feature takes: XSAVE's own answer, or
// FXSAVE's fixed area where the system enabled no XSAVE.
size_t SaveAreaSize()
{
#if defined(__i386__) || defined(__x86_64__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (HasXsave() && __get_cpuid_count(0xD, 0, &eax, &ebx, &ecx, &edx)) {
        return ebx;
    }
#endif
    return 512;
}

struct FreeArea {
    void operator()(void* area) const { std::free(area); }
};
using SaveArea = std::unique_ptr<unsigned char, FreeArea>;

VOID SaveRegisters(ULONG64 mask, unsigned char* area)
{
#if defined(__i386__) || defined(__x86_64__)
    static const bool xsave = HasXsave();
    if (xsave) {
        __asm__ volatile("xsave %0" : "=m"(*area) : "a"(ULONG(mask)), "d"(ULONG(mask >> 32)) : "memory");
    } else if (mask & XSTATE_MASK_LEGACY) {
        __asm__ volatile("fxsave %0" : "=m"(*area) : : "memory");
    }
#else
    (void)mask;
    (void)area;
#endif
}

VOID RestoreRegisters(ULONG64 mask, const unsigned char* area)
{
#if defined(__i386__) || defined(__x86_64__)
    static const bool xsave = HasXsave();
    if (xsave) {
        __asm__ volatile("xrstor %0" : : "m"(*area), "a"(ULONG(mask)), "d"(ULONG(mask >> 32)) : "memory");
    } else if (mask & XSTATE_MASK_LEGACY) {
        __asm__ volatile("fxrstor %0" : : "m"(*area) : "memory");
    }
#else
    (void)mask;
    (void)area;
#endif
}

// The saves of one thread, innermost first. A thread that ends with a save
// still open has broken the contract.
struct ThreadSaves {
    PXSTATE_SAVE top = nullptr;
    // One save area per nesting level, made when a level is first reached
    // and kept for the thread's later saves.
    std::vector<SaveArea> areas;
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

// The area of a save at level (from 1), or null when none could be had.
unsigned char* AreaOf(UCHAR level)
{
    while (saves.areas.size() < level) {
        // XSAVE wants its area on 64 bytes; aligned_alloc wants a multiple.
        static const size_t size = (SaveAreaSize() + 63) / 64 * 64;
        void* area = std::aligned_alloc(64, size);
        if (area == nullptr) {
            return nullptr;
        }
        std::memset(area, 0, size);
        saves.areas.emplace_back(static_cast<unsigned char*>(area));
    }
    return saves.areas[level - 1].get();
}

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
    const UCHAR level = saves.top == nullptr ? 1 : UCHAR(saves.top->Level + 1);
    unsigned char* area = AreaOf(level);
    if (area == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    save->Prev = saves.top;
    save->Owner = &saves;
    save->Mask = mask & enabled;
    save->Level = level;
    SaveRegisters(save->Mask, area);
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
    RestoreRegisters(save->Mask, saves.areas[save->Level - 1].get());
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
