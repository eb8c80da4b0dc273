// Binding a slot to its backing store, and letting it go again.
#include "driver/core/object_attributes.h"
#include "driver/core/pool_buffer.h"
#include "driver/disk/disk_device.h"
#include "driver/disk/slot_control.h"

namespace {

constexpr ULONGLONG RamDiskMinimumSize = 0x10000;
// The lower bound is included and the upper is not: 64 KB is accepted, exactly 4 GB is refused.
constexpr ULONGLONG RamDiskLimit = 0x100000000ULL;
// Store offsets at 2^63 and above are negative to the file services, where
// they carry special meanings.
constexpr ULONGLONG StoreOffsetLimit = 0x8000000000000000ULL;

constexpr ACCESS_MASK JunctionAccess = FILE_GENERIC_READ | FILE_GENERIC_WRITE; // 0x12019F
constexpr ULONG JunctionShareAccess = FILE_SHARE_READ | FILE_SHARE_WRITE;
// 0x204401
constexpr ULONG JunctionOptions = FILE_DIRECTORY_FILE | FILE_OPEN_REMOTE_INSTANCE | FILE_OPEN_FOR_BACKUP_INTENT |
                                  FILE_OPEN_REPARSE_POINT;
static_assert(JunctionAccess == 0x12019F && JunctionOptions == 0x204401);

// A mount point's names start after its four name fields.
constexpr ULONG MountPointNamesOffset = offsetof(REPARSE_DATA_BUFFER, MountPointReparseBuffer.PathBuffer);

// A path field ends at its first NUL or after its 260 characters.
UNICODE_STRING PathField(const WCHAR* field)
{
    USHORT characters = 0;
    // The bound is tested before the character, so a field without a NUL is not read past its end.
    while (characters < MountPathCharacters && field[characters] != 0) {
        ++characters;
    }
    UNICODE_STRING path;
    // Lengths count bytes: a six-character path gives Length 12, and a full field gives 520.
    path.Length = static_cast<USHORT>(characters * sizeof(WCHAR));
    path.MaximumLength = static_cast<USHORT>(MountPathCharacters * sizeof(WCHAR));
    // The string borrows the record's memory and may lack a NUL, so it must not outlive the
    // request buffer.
    path.Buffer = const_cast<PWCH>(field);
    return path;
}

} // namespace

// Checks the record, stores the settings, opens the store, makes the mount point and then answers.
// Failures after the settings are stored share one cleanup path; Mounted stays 0 until everything
// has succeeded.
NTSTATUS DiskDevice::Mount(PIRP request)
{
    if (ReadUCharAcquire(&Mounted)) {
        return STATUS_DEVICE_ALREADY_ATTACHED;
    }
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
    if (stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(MountRequest)) {
        return STATUS_INVALID_PARAMETER_1;
    }
    const auto* mount = static_cast<const MountRequest*>(request->AssociatedIrp.SystemBuffer);
    // Keeps the length given to Setup within the record's 256 key bytes.
    if (mount->KeyLength > MountKeyBytes) {
        return STATUS_INVALID_PARAMETER_2;
    }
    if (!Cipher.Setup(mount->CipherType, mount->Key, mount->KeyLength)) {
        return STATUS_INVALID_PARAMETER_3;
    }

    const BOOLEAN readOnly = mount->ReadOnly != 0;
    WriteUCharRelease(&ReadOnly, readOnly);
    Encrypted = mount->CipherType != 0;
    WriteUCharRelease(&RamDisk, mount->RamDisk != 0);
    CreateMountPoint = mount->CreateMountPoint != 0;
    // Clears the number of an earlier mount; OpenBackingStore replaces it when a physical drive
    // answers.
    WriteLongRelease(&PhysicalDriveNumber, -1);
    WriteULong64Release(&DiskSize, mount->DiskSize);
    // Must be stored before OpenBackingStore, which reads the header through this member.
    HeaderOffset = mount->HeaderOffset;
    if (readOnly) {
        DeviceObject->Characteristics |= FILE_READ_ONLY_DEVICE;
    } else {
        // The flag survives from an earlier read-only mount unless it is removed here.
        DeviceObject->Characteristics &= ~FILE_READ_ONLY_DEVICE;
    }
    DeviceObject->AlignmentRequirement = mount->AlignmentRequirement;

    // Chosen before it is opened, so that whatever ends the mount early
    // finds the store to release.
    Store = mount->RamDisk ? static_cast<BackingStore*>(&RamBacking) : &FileBacking;
    NTSTATUS status;
    if (mount->RamDisk) {
        // Set first so that a size out of range reaches the shared cleanup below.
        status = STATUS_INVALID_PARAMETER_4;
        if (mount->DiskSize >= RamDiskMinimumSize && mount->DiskSize < RamDiskLimit) {
            status = RamBacking.Allocate(mount->DiskSize);
        }
    } else {
        status = OpenBackingStore(*mount);
    }
    if (NT_SUCCESS(status) && CreateMountPoint) {
        status = MakeMountPoint(*mount);
    }
    if (!NT_SUCCESS(status)) {
        // DropStore rather than ReleaseStore, since the latter would also free the bounce buffer.
        DropStore();
        MountPointName.Release();
        // No key material stays behind a mount that failed.
        Cipher.Wipe();
        // A failed mount keeps its bounce buffer, wiped.
        if (BounceBuffer != nullptr) {
            RtlSecureZeroMemory(BounceBuffer, BounceSize);
        }
        return status;
    }
    // Advances on success alone, so a failed attempt uses up no serial.
    ++MountSerial;
    MountAnswer answer{static_cast<ULONG>(SlotIndex), 0, MountSerial};
    ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    ULONG answerLength = 0;
    // A kernel requester with 16 bytes of output gets the whole answer. A user-mode one with the
    // same room gets just the 4-byte slot index, and output under 4 bytes gets nothing though the
    // mount still succeeds.
    if (request->RequestorMode == KernelMode && outputLength >= sizeof answer) {
        answerLength = sizeof answer;
    } else if (outputLength >= sizeof answer.SlotIndex) {
        answerLength = sizeof answer.SlotIndex;
    }
    // The answer overwrites the record in the shared system buffer, so `mount` must not be read
    // after this.
    RtlCopyMemory(request->AssociatedIrp.SystemBuffer, &answer, answerLength);
    request->IoStatus.Information = answerLength;
    // Stored last, because OnRead and OnWrite start queuing transfers as soon as they see it.
    WriteUCharRelease(&Mounted, 1);
    return STATUS_SUCCESS;
}

NTSTATUS DiskDevice::OpenBackingStore(const MountRequest& mount)
{
    UNICODE_STRING path = PathField(mount.BackingPath);
    if (path.Length == 0) {
        return STATUS_INVALID_PARAMETER_4;
    }
    // Subtracting from the limit avoids a sum that could wrap, and DataOffset is tested first so
    // the subtraction cannot. With DataOffset 0x1000, a DiskSize of 0x7FFFFFFFFFFFF000 would end
    // exactly at 2^63 and is refused.
    if (mount.DataOffset >= StoreOffsetLimit || mount.DiskSize >= StoreOffsetLimit - mount.DataOffset ||
        mount.HeaderOffset >= StoreOffsetLimit - ContainerHeaderSize) {
        return STATUS_INVALID_PARAMETER_4;
    }
    const BOOLEAN readOnly = mount.ReadOnly != 0;
    NTSTATUS status = FileBacking.Open(&path, readOnly, mount.DataOffset);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // A store opened for writing must carry the container magic; a read-only mount takes the store
    // without this check.
    if (!readOnly) {
        if (!EnsureBounceBuffer(ContainerHeaderSize)) {
            return STATUS_INVALID_PARAMETER_5;
        }
        IO_STATUS_BLOCK statusBlock{};
        // The whole header is read although four bytes are compared, since an unbuffered handle
        // cannot read so few.
        status = FileBacking.ReadAt(HeaderOffset, BounceBuffer, ContainerHeaderSize, &statusBlock);
        ULONG magic = 0;
        RtlCopyMemory(&magic, BounceBuffer, sizeof magic);
        // A read shorter than the magic would leave old buffer bytes in the comparison, so the
        // count is checked too.
        if (!NT_SUCCESS(status) || statusBlock.Information < sizeof magic || magic != ContainerMagic) {
            return STATUS_INVALID_PARAMETER_5;
        }
    }
    UNICODE_STRING drivePrefix = RTL_CONSTANT_STRING(NT_TEXT("\\??\\PhysicalDrive"));
    LONG number = -1;
    // A drive that gives no number still mounts, with PhysicalDriveNumber left at -1.
    if (StringHasPrefix(&drivePrefix, &path, TRUE) && FileBacking.QueryDeviceNumber(&number)) {
        WriteLongRelease(&PhysicalDriveNumber, number);
    }
    return STATUS_SUCCESS;
}

NTSTATUS DiskDevice::MakeMountPoint(const MountRequest& mount)
{
    UNICODE_STRING mountPoint = PathField(mount.MountPoint);
    if (mountPoint.Length == 0) {
        return STATUS_INVALID_PARAMETER_6;
    }
    // A copy is kept because PathField points into the request, while Unmount needs the name long
    // afterwards.
    MountPointName.AssignCountedString(&mountPoint);
    if (!MountPointName.HasText()) {
        return STATUS_INVALID_PARAMETER;
    }
    // A drive letter becomes a symbolic link to the slot's link; other paths are treated as
    // directories and get a junction.
    if (IsDriveLetterLink(MountPointName.Get())) {
        return IoCreateUnprotectedSymbolicLink(MountPointName.Get(), LinkName.Get());
    }
    return CreateJunction();
}

// Opens the directory itself, not the target of a junction on it, so the same call serves for
// setting and removing the reparse point. An absent directory is created.
NTSTATUS DiskDevice::OpenMountPointDirectory(KernelHandle& directory)
{
    OBJECT_ATTRIBUTES attributes;
    InitObjectAttributes(&attributes, MountPointName.Get(), OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK statusBlock;
    return ZwCreateFile(directory.Receive(), JunctionAccess, &attributes, &statusBlock, nullptr, 0, JunctionShareAccess,
                        FILE_OPEN_IF, JunctionOptions, nullptr, 0);
}

NTSTATUS DiskDevice::SendReparseControl(KernelHandle& directory, ULONG code, PVOID buffer, ULONG length)
{
    IO_STATUS_BLOCK statusBlock;
    NTSTATUS status = ZwFsControlFile(directory.Get(), nullptr, nullptr, nullptr, &statusBlock, code, buffer, length,
                                      nullptr, 0);
    // The directory was not opened for synchronous I/O.
    if (status == STATUS_PENDING) {
        // The I/O manager writes the final status into this stack block, so returning while the
        // call is pending would let it write to a dead frame.
        ZwWaitForSingleObject(directory.Get(), FALSE, nullptr);
        status = statusBlock.Status;
    }
    return status;
}

NTSTATUS DiskDevice::CreateJunction()
{
    KernelHandle directory;
    NTSTATUS status = OpenMountPointDirectory(directory);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The substitute name is the slot's link with a backslash; the print
    // name is empty. Each is followed by a NUL.
    USHORT linkLength = LinkName.Get()->Length;
    // For a 20-byte link the substitute name takes 22 bytes and the buffer 16 + 22 + 4 = 42, the
    // last 4 being the two NULs.
    USHORT substituteLength = static_cast<USHORT>(linkLength + sizeof(WCHAR));
    ULONG size = MountPointNamesOffset + substituteLength + 2 * sizeof(WCHAR);
    PoolBuffer buffer;
    buffer.Adopt(ExAllocatePoolWithTag(NonPagedPool, size, DriverPoolTag));
    if (buffer.Get() == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* reparse = static_cast<PREPARSE_DATA_BUFFER>(buffer.Get());
    // Supplies the NULs after both names and clears the reserved field.
    RtlZeroMemory(reparse, size);
    reparse->ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
    // The 8-byte header is not counted: a 42-byte buffer declares 34.
    reparse->ReparseDataLength = static_cast<USHORT>(size - REPARSE_DATA_BUFFER_HEADER_SIZE);
    auto& names = reparse->MountPointReparseBuffer;
    names.SubstituteNameOffset = 0;
    names.SubstituteNameLength = substituteLength;
    names.PrintNameOffset = static_cast<USHORT>(substituteLength + sizeof(WCHAR));
    names.PrintNameLength = 0;
    RtlCopyMemory(names.PathBuffer, LinkName.Get()->Buffer, linkLength);
    // PathBuffer is indexed in characters, so a 20-byte link puts the backslash at index 10.
    names.PathBuffer[linkLength / sizeof(WCHAR)] = NT_TEXT('\\');
    return SendReparseControl(directory, FSCTL_SET_REPARSE_POINT, reparse, size);
}

// Runs from StopSlot and also from MoveThroughStore when the store has vanished. Failures to
// remove the mount point or to flush are ignored, so the store is released regardless.
VOID DiskDevice::Unmount()
{
    // Cleared first, so new reads and writes are refused while the store is taken down.
    WriteUCharRelease(&Mounted, 0);
    if (MountPointName.HasText()) {
        if (IsDriveLetterLink(MountPointName.Get())) {
            IoDeleteSymbolicLink(MountPointName.Get());
        } else {
            KernelHandle directory;
            if (NT_SUCCESS(OpenMountPointDirectory(directory))) {
                // A header with no data, in the form with the GUID field.
                REPARSE_GUID_DATA_BUFFER removal{};
                removal.ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
                // The tag must match the one CreateJunction set. This removes the reparse point
                // and leaves the directory.
                SendReparseControl(directory, FSCTL_DELETE_REPARSE_POINT, &removal,
                                   REPARSE_GUID_DATA_BUFFER_HEADER_SIZE);
            }
        }
        MountPointName.Release();
    }
    if (Store != nullptr) {
        // Must precede the release, which closes the handle the flush needs.
        Store->Flush();
    }
    ReleaseStore();
}

VOID DiskDevice::DropStore()
{
    if (Store != nullptr) {
        Store->Release();
        Store = nullptr;
    }
}

VOID DiskDevice::ReleaseStore()
{
    DropStore();
    ReleaseBounceBuffer();
    WriteUCharRelease(&RamDisk, 0);
    CreateMountPoint = 0;
    // No key material stays behind a disk that is not mounted.
    Cipher.Wipe();
}

// The buffer grows but does not shrink: 512 bytes from the header check give way to a 1 MB write
// piece, which then also serves 256 KB reads. Growing discards the old contents, and a failed
// allocation leaves no buffer with size 0.
BOOLEAN DiskDevice::EnsureBounceBuffer(ULONG size)
{
    if (BounceSize >= size) {
        return TRUE;
    }
    ReleaseBounceBuffer();
    BounceBuffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, size, DriverPoolTag));
    if (BounceBuffer == nullptr) {
        return FALSE;
    }
    BounceSize = size;
    return TRUE;
}

VOID DiskDevice::ReleaseBounceBuffer()
{
    // The wipe needs the old size, so the fields are reset afterwards.
    WipeAndFreePoolBlock(BounceBuffer, BounceSize);
    BounceBuffer = nullptr;
    BounceSize = 0;
}

BOOLEAN DiskDevice::IsDriveLetterLink(PCUNICODE_STRING name)
{
    // "\??\" + any one character + ":"; the drive letter itself is not examined.
    static const WCHAR Template[] = NT_TEXT("\\??\\X:");
    // Index 4, the letter, is skipped.
    static const int Compared[] = {0, 1, 2, 3, 5};
    if (name == nullptr || name->Buffer == nullptr || name->Length != 6 * sizeof(WCHAR)) {
        return FALSE;
    }
    for (int index : Compared) {
        if (name->Buffer[index] != Template[index]) {
            return FALSE;
        }
    }
    return TRUE;
}

BOOLEAN DiskDevice::StringHasPrefix(PCUNICODE_STRING prefix, PCUNICODE_STRING string, BOOLEAN caseInsensitive)
{
    if (prefix != nullptr && string != nullptr) {
        return RtlPrefixUnicodeString(prefix, string, caseInsensitive);
    }
    // Two null strings count as a match; one null against a string does not.
    return prefix == nullptr && string == nullptr;
}
