// Moving enciphered sectors between a requester's buffer and the store.
#include "driver/disk/disk_device.h"

BOOLEAN DiskDevice::TransferWithinDisk(ULONGLONG offset, ULONG length) const
{
    ULONGLONG end = offset + length;
    return end >= offset && end <= ReadULong64Acquire(&DiskSize);
}

PUCHAR DiskDevice::MapRequestBuffer(PIRP request)
{
    PMDL mdl = request->MdlAddress;
    if (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) {
        return static_cast<PUCHAR>(mdl->MappedSystemVa);
    }
    return static_cast<PUCHAR>(
        MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE, NormalPagePriority));
}

NTSTATUS DiskDevice::BeginTransfer(PIRP request, ULONGLONG* offset, ULONG* length, PUCHAR* buffer)
{
    if (!ReadUCharAcquire(&Mounted)) {
        return STATUS_NO_MEDIA_IN_DEVICE;
    }
    // Reads and writes carry their offset and length at the same place.
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
    *offset = static_cast<ULONGLONG>(stack->Parameters.Read.ByteOffset.QuadPart);
    *length = stack->Parameters.Read.Length;
    ULONG unit = Cipher.AlignmentUnit();
    if (unit != 0 && (*offset % unit != 0 || *length % unit != 0)) {
        return STATUS_DATATYPE_MISALIGNMENT;
    }
    // Transfers stay inside the disk in every mode: past its end lies
    // whatever else the store holds, which the disk's users may not see.
    if (!TransferWithinDisk(*offset, *length) || request->MdlAddress == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *buffer = MapRequestBuffer(request);
    if (*buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // An enciphered transfer passes through the bounce buffer, grown to fit.
    if (Encrypted && !EnsureBounceBuffer(*length)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

namespace {

BOOLEAN StoreVanished(NTSTATUS status)
{
    return status == STATUS_DEVICE_DOES_NOT_EXIST || status == STATUS_NO_MEDIA_IN_DEVICE;
}

} // namespace

NTSTATUS DiskDevice::MoveThroughStore(PIRP request, ULONGLONG offset, ULONG length, PUCHAR data, BOOLEAN write)
{
    // The store reports the bytes it moved in the request's own status block.
    NTSTATUS status = write ? Store->Write(offset, data, length, &request->IoStatus)
                            : Store->Read(offset, data, length, &request->IoStatus);
    if (StoreVanished(status)) {
        Unmount();
    }
    return status;
}

NTSTATUS DiskDevice::ReadSectors(PIRP request)
{
    ULONGLONG offset = 0;
    ULONG length = 0;
    PUCHAR buffer = nullptr;
    NTSTATUS status = BeginTransfer(request, &offset, &length, &buffer);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = MoveThroughStore(request, offset, length, Encrypted ? BounceBuffer : buffer, FALSE);
    if (NT_SUCCESS(status) && Encrypted) {
        Cipher.Decrypt(BounceBuffer, static_cast<ULONG>(offset), length, buffer);
    }
    return status;
}

NTSTATUS DiskDevice::WriteSectors(PIRP request)
{
    ULONGLONG offset = 0;
    ULONG length = 0;
    PUCHAR buffer = nullptr;
    NTSTATUS status = BeginTransfer(request, &offset, &length, &buffer);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (Encrypted) {
        Cipher.Encrypt(buffer, static_cast<ULONG>(offset), length, BounceBuffer);
    }
    return MoveThroughStore(request, offset, length, Encrypted ? BounceBuffer : buffer, TRUE);
}
