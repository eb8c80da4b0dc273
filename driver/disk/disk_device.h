// One of the ten disk slots: its device, names, queue, worker thread, and
// the backing store and cipher of the current mount.
#pragma once

#include "driver/core/counted_string.h"
#include "driver/core/device_base.h"
#include "driver/core/kernel_handle.h"
#include "driver/core/object_reference.h"
#include "driver/disk/file_store.h"
#include "driver/disk/ram_store.h"
#include "korvane_cipher.h"

class DiskDevice final : public DeviceBase {
public:
    DiskDevice() = default;

    NTSTATUS StartSlot(ULONG slotIndex);
    VOID StopSlot();
    // Releases what a slot still holds when the root object goes.
    VOID ReleaseNames();

    NTSTATUS OnCreate(PIRP& request) override;
    NTSTATUS OnClose(PIRP& request) override;
    NTSTATUS OnRead(PIRP& request) override;
    NTSTATUS OnWrite(PIRP& request) override;
    NTSTATUS OnFlushBuffers(PIRP& request) override;
    NTSTATUS OnShutdown(PIRP& request) override;
    NTSTATUS OnDeviceControl(PIRP& request) override;
    NTSTATUS OnInternalDeviceControl(PIRP& request) override;

    virtual BOOLEAN IsMounted();
    virtual BOOLEAN IsReadOnly();
    virtual LONG GetPhysicalDriveNumber();
    virtual ULONGLONG GetDiskSize();
    virtual PUNICODE_STRING GetDeviceName();

    // Answers a storage, disk, volume, mount-manager or CD-ROM query at once.
    NTSTATUS AnswerStorageRequest(PIRP request);

    // STATUS_PENDING once queued for the worker; STATUS_SHUTDOWN_IN_PROGRESS,
    // completed, when the slot is stopping.
    NTSTATUS QueueRequest(PIRP request);

    // Mount and unmount, on the worker thread.
    NTSTATUS Mount(PIRP request);
    VOID Unmount();
    BOOLEAN EnsureBounceBuffer(ULONG size);
    NTSTATUS CreateJunction();
    static BOOLEAN IsDriveLetterLink(PCUNICODE_STRING name);
    static BOOLEAN StringHasPrefix(PCUNICODE_STRING prefix, PCUNICODE_STRING string, BOOLEAN caseInsensitive);

    // The sector path, on the worker thread.
    NTSTATUS ReadSectors(PIRP request);
    NTSTATUS WriteSectors(PIRP request);

    // The worker thread.
    static VOID NTAPI WorkerEntry(PVOID context);
    VOID WorkerLoop();
    VOID ProcessRequest(PIRP request);
    NTSTATUS FlushBacking();

private:
    // A test that forces an order on the worker walks the queue itself.
    friend class DiskQueueProbe;

    // Read by request handlers on any thread, written by the worker (and by
    // StartSlot and StopSlot while no worker runs): every access, on every
    // thread, is an acquire read or a release write. Mounted is released
    // last by a mount and first by an unmount, so a reader that sees it set
    // sees the mount's ReadOnly, RamDisk, DiskSize and PhysicalDriveNumber.
    UCHAR Mounted = 0;
    UCHAR ReadOnly = 1;
    UCHAR RamDisk = 0;
    UCHAR StopRequested = 1;
    UCHAR FlushRequested = 0;
    ULONGLONG DiskSize = 0;
    LONG PhysicalDriveNumber = -1;

    // Guarded by QueueLock, through the interlocked list operations only.
    KSPIN_LOCK QueueLock = 0;
    LIST_ENTRY RequestQueue{};
    KEVENT WorkEvent{};

    // Set by StartSlot before the worker exists, constant afterwards.
    ObjectReference WorkerThread;
    CountedString DeviceName;
    CountedString LinkName;
    LONG SlotIndex = -1;

    // The mount's state: used on the worker thread only, and by StopSlot
    // once the worker has ended.
    CipherContext Cipher{};
    UCHAR Encrypted = 0;
    UCHAR CreateMountPoint = 0;
    ULONGLONG HeaderOffset = 0;
    CountedString MountPointName;
    ULONG BounceSize = 0;
    PUCHAR BounceBuffer = nullptr;
    FileStore FileBacking;
    RamStore RamBacking;
    // The store of the current mount: FileBacking or RamBacking; null when
    // unmounted.
    BackingStore* Store = nullptr;
    // Counts the slot's mounts.
    ULONG64 MountSerial = 0;

    NTSTATUS OpenBackingStore(const struct MountRequest& request);
    NTSTATUS MakeMountPoint(const struct MountRequest& request);
    NTSTATUS CheckMedia();
    NTSTATUS UnmountSerial(PIRP request);
    NTSTATUS OpenMountPointDirectory(KernelHandle& directory);
    NTSTATUS SendReparseControl(KernelHandle& directory, ULONG code, PVOID buffer, ULONG length);
    // The checks, the mapping and the bounce buffer, grown to one `piece`,
    // every transfer starts with.
    NTSTATUS BeginTransfer(PIRP request, ULONG piece, ULONGLONG* offset, ULONG* length, PUCHAR* buffer);
    BOOLEAN TransferWithinDisk(ULONGLONG offset, ULONG length) const;
    // Moves the bytes between `data` and the RAM buffer or the backing store;
    // `moved` receives how many of them the store took or gave.
    NTSTATUS MoveThroughStore(ULONGLONG offset, ULONG length, PUCHAR data, BOOLEAN write, ULONG_PTR* moved);
    PUCHAR MapRequestBuffer(PIRP request);
    VOID ReleaseBounceBuffer();
    // The store, buffers and cipher of a mount, once it is unmounted.
    VOID ReleaseStore();
    // Lets the store of the current mount go.
    VOID DropStore();
    VOID DrainQueue();
    // Undoes a start whose worker thread could not be had.
    VOID AbandonStart();
};
