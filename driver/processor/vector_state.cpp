#include "driver/processor/vector_state.h"

SavedVectorState::~SavedVectorState()
{
    if (Held) {
        KeRestoreExtendedProcessorState(&State);
    }
}

NTSTATUS SavedVectorState::Save(ULONG64 mask)
{
    const ULONG64 enabled = RtlGetEnabledExtendedFeatures(mask);
    if (enabled == 0) {
        return STATUS_SUCCESS;
    }
    const NTSTATUS status = KeSaveExtendedProcessorState(enabled, &State);
    Held = NT_SUCCESS(status);
    return status;
}
