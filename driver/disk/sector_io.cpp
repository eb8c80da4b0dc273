// Moving enciphered sectors between a requester's buffer and the store.
#include "driver/disk/disk_device.h"

namespace {

// An enciphered read moves through the bounce buffer a piece at a time:
// what the store has just put into a piece is still in the processor's
// cache when the cipher reads it, so the data crosses memory once. A write
// goes in larger pieces, for a host file system's cost per write grows with
// the unit it caches the file in rather than with the bytes written, and the
// enciphered piece need only be read once more. Both are multiples of every
// cipher's unit.
constexpr ULONG ReadPiece = 256 * 1024;
constexpr ULONG WritePiece = 1024 * 1024;

ULONG PieceOf(ULONG remaining, ULONG piece)
{
    return remaining < piece ? remaining : piece;
}

} // namespace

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

NTSTATUS DiskDevice::BeginTransfer(PIRP request, ULONG piece, ULONGLONG* offset, ULONG* length, PUCHAR* buffer)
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
    // An enciphered transfer passes through the bounce buffer, grown to fit
    // one piece.
    if (Encrypted && !EnsureBounceBuffer(PieceOf(*length, piece))) {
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

NTSTATUS DiskDevice::MoveThroughStore(ULONGLONG offset, ULONG length, PUCHAR data, BOOLEAN write, ULONG_PTR* moved)
{
    // The store reports the bytes it moved, which may be fewer than asked.
    IO_STATUS_BLOCK statusBlock{};
    NTSTATUS status = write ? Store->Write(offset, data, length, &statusBlock)
                            : Store->Read(offset, data, length, &statusBlock);
    *moved = statusBlock.Information;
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
    NTSTATUS status = BeginTransfer(request, ReadPiece, &offset, &length, &buffer);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (!Encrypted) {
        return MoveThroughStore(offset, length, buffer, FALSE, &request->IoStatus.Information);
    }
    for (ULONG done = 0; done < length;) {
        ULONG piece = PieceOf(length - done, ReadPiece);
        ULONG_PTR moved = 0;
        status = MoveThroughStore(offset + done, piece, BounceBuffer, FALSE, &moved);
        // A store that ends where a piece does: one read of the whole would
        // have answered the bytes before its end, and so does this one.
        if (status == STATUS_END_OF_FILE && done > 0) {
            status = STATUS_SUCCESS;
            break;
        }
        if (!NT_SUCCESS(status)) {
            // A failed read leaves nothing deciphered with the requester.
            RtlZeroMemory(buffer, done);
            request->IoStatus.Information = 0;
            return status;
        }
        Cipher.Decrypt(BounceBuffer, static_cast<ULONG>(offset + done), piece, buffer + done);
        request->IoStatus.Information += moved;
        done += piece;
        // A store that delivered less has no more to give.
        if (moved < piece) {
            break;
        }
    }
    return status;
}

NTSTATUS DiskDevice::WriteSectors(PIRP request)
{
    ULONGLONG offset = 0;
    ULONG length = 0;
    PUCHAR buffer = nullptr;
    NTSTATUS status = BeginTransfer(request, WritePiece, &offset, &length, &buffer);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (!Encrypted) {
        return MoveThroughStore(offset, length, buffer, TRUE, &request->IoStatus.Information);
    }
    for (ULONG done = 0; done < length;) {
        ULONG piece = PieceOf(length - done, WritePiece);
        ULONG_PTR moved = 0;
        Cipher.Encrypt(buffer + done, static_cast<ULONG>(offset + done), piece, BounceBuffer);
        status = MoveThroughStore(offset + done, piece, BounceBuffer, TRUE, &moved);
        request->IoStatus.Information += moved;
        done += piece;
        if (!NT_SUCCESS(status) || moved < piece) {
            break;
        }
    }
    return status;
}
