#include "io/file_object.h"

#include "io/device_object.h"
#include "io/irp_tracker.h"
#include "ps/thread.h"

namespace nt {
namespace {

// Cleanup and close go to the driver synchronously, as the I/O manager does
// when the last handle and then the last reference of a file object go.
void SendFileRequest(PFILE_OBJECT file, UCHAR major)
{
    IrpRecord* record = AllocateFileIrp(file, major, KernelMode);
    if (major == IRP_MJ_CLOSE) {
        // The object is being deleted; the IRP must not hold it.
        DereferenceObject(record->fileObject);
        record->fileObject = nullptr;
    }
    SendIrp(file->DeviceObject, record, true);
}

void LastHandleClosed(PVOID body)
{
    auto* file = static_cast<PFILE_OBJECT>(body);
    if (FileStateOf(file).opened) {
        SendFileRequest(file, IRP_MJ_CLEANUP);
    }
}

void DeleteFile(PVOID body)
{
    auto* file = static_cast<PFILE_OBJECT>(body);
    if (FileStateOf(file).opened) {
        // Keep the header alive through the close request.
        HeaderOf(file)->pointerCount.fetch_add(1);
        SendFileRequest(file, IRP_MJ_CLOSE);
        HeaderOf(file)->pointerCount.fetch_sub(1);
    }
    DereferenceObject(file->DeviceObject);
}

} // namespace

const ObjectKind FileKind = {"File", DeleteFile, LastHandleClosed};

PFILE_OBJECT CreateFileObject(PDEVICE_OBJECT device, std::u16string_view fileName)
{
    auto state = std::make_unique<FileState>();
    state->fileName = std::u16string(fileName);
    FileState* raw = state.get();
    auto* file = static_cast<PFILE_OBJECT>(CreateObject(FileKind, sizeof(FILE_OBJECT), std::move(state)));
    file->Type = 5;
    file->Size = sizeof(FILE_OBJECT);
    file->DeviceObject = device;
    ReferenceObject(device);
    file->FileName.Buffer = raw->fileName.data();
    file->FileName.Length = static_cast<USHORT>(raw->fileName.size() * sizeof(WCHAR));
    file->FileName.MaximumLength = file->FileName.Length;
    return file;
}

FileState& FileStateOf(PFILE_OBJECT file)
{
    return StateOf<FileState>(file);
}

bool IsFileObject(PVOID body)
{
    return KindOf(body) == &FileKind;
}

IrpRecord* AllocateFileIrp(PFILE_OBJECT file, UCHAR major, KPROCESSOR_MODE mode)
{
    IrpRecord* record = IrpTracker::Instance().Allocate(file->DeviceObject->StackSize);
    PIRP irp = record->irp;
    irp->RequestorMode = mode;
    irp->Tail.Overlay.OriginalFileObject = file;
    irp->Tail.Overlay.Thread = CurrentThreadOrNull();
    ReferenceObject(file);
    record->fileObject = file;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = major;
    stack->FileObject = file;
    return record;
}

} // namespace nt
