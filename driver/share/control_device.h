// The control device through which clients mount the first free slot and
// tie the mount to their handle.
#pragma once

#include "driver/core/device_base.h"

class ControlDevice final : public DeviceBase {
public:
    NTSTATUS CreateControlDevice();
    VOID DeleteControlDevice();

    NTSTATUS OnCreate(PIRP& request) override;
    NTSTATUS OnClose(PIRP& request) override;
    NTSTATUS OnDeviceControl(PIRP& request) override;

    NTSTATUS MountFirstFreeSlot(PIRP request);
    // Unmounts the slot's mount with the given serial; waits for the answer.
    NTSTATUS UnmountSlot(ULONG slotIndex, ULONG64 mountSerial);

private:
    NTSTATUS SetAutoUnmount(PIRP request);
    // The first free slot that mounts the record in `buffer`: its index and
    // its answer; STATUS_ACCESS_DISABLED_BY_POLICY_PUBLISHER when the caller
    // is refused, STATUS_UNSUCCESSFUL when no slot mounts it.
    NTSTATUS OfferToFreeSlots(PVOID buffer, ULONG inputLength, ULONG* slotIndex, struct MountAnswer* answer);
    NTSTATUS BindHandle(PIRP request, ULONG slotIndex, ULONG64 mountSerial, BOOLEAN unmountOnClose,
                        ULONG_PTR information);
};
