// Sections backed by files, and their views in system address space.
//
// A view is read-only host memory of whole pages that holds the file's bytes
// from its start and zeros after the end of the section. A view of a whole
// host file is the host's own mapping of it, so nothing is copied and the
// host pages it in as it is read. Any other view (a section shorter than its
// file, a file of another driver) is filled when it is mapped, by paging
// reads through the file's device, and is a snapshot of the file then.
#include "ntkernel.h"

#include "fs/host_mapping.h"
#include "io/file_object.h"
#include "io/irp_tracker.h"
#include "io/mdl.h"
#include "ob/handle_table.h"
#include "ob/object.h"
#include "verifier/verifier_state.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace nt {
namespace {

constexpr SIZE_T PageSize = 4096;
// One paging read moves at most this much, so its length fits a ULONG.
constexpr SIZE_T PagingReadLength = SIZE_T(64) << 20;

std::mutex& ViewsLock()
{
    static std::mutex lock;
    return lock;
}

// Every mapped view, by its base; guarded by ViewsLock.
struct View {
    PVOID section;
    SIZE_T length;
};

std::map<PVOID, View>& Views()
{
    static std::map<PVOID, View> views;
    return views;
}

class SectionState final : public ObjectState {
public:
    // A machine that powers off frees objects without their delete
    // procedures; the views' memory goes with their section then.
    ~SectionState() override
    {
        std::lock_guard guard(ViewsLock());
        for (PVOID base : views) {
            auto found = Views().find(base);
            munmap(base, found->second.length + PageSize);
            Views().erase(found);
        }
    }

    PFILE_OBJECT file = nullptr; // referenced
    ULONGLONG size = 0;
    bool wholeFile = false; // the section ends where the file ended when it was made
    std::set<PVOID> views;  // guarded by ViewsLock
};

void DeleteSection(PVOID body)
{
    DereferenceObject(StateOf<SectionState>(body).file);
}

ACCESS_MASK MapGenericSectionAccess(ACCESS_MASK access)
{
    if (access & GENERIC_READ) {
        access |= STANDARD_RIGHTS_READ | SECTION_QUERY | SECTION_MAP_READ;
    }
    if (access & GENERIC_WRITE) {
        access |= STANDARD_RIGHTS_WRITE | SECTION_MAP_WRITE;
    }
    if (access & GENERIC_EXECUTE) {
        access |= STANDARD_RIGHTS_EXECUTE | SECTION_MAP_EXECUTE;
    }
    if (access & GENERIC_ALL) {
        access |= SECTION_ALL_ACCESS;
    }
    return access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
}

// The file's standard information, asked of the file system as a query
// request on the file object.
NTSTATUS QueryStandardInformation(PFILE_OBJECT file, FILE_STANDARD_INFORMATION* information)
{
    IO_STATUS_BLOCK statusBlock{};
    IrpRecord* record = AllocateFileIrp(file, IRP_MJ_QUERY_INFORMATION, KernelMode);
    record->statusBlock = &statusBlock;
    record->systemBuffer.assign(sizeof *information, 0);
    record->bufferedOutput = true;
    record->checkInformationLength = true;
    record->outputLength = sizeof *information;
    record->copyBackTo = information;
    record->irp->AssociatedIrp.SystemBuffer = record->systemBuffer.data();
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(record->irp);
    stack->Parameters.QueryFile.Length = sizeof *information;
    stack->Parameters.QueryFile.FileInformationClass = FileStandardInformation;
    return SendIrp(file->DeviceObject, record, true);
}

// One read of the file into a view, as the memory manager pages a view in:
// the buffer goes to the file system described by an MDL.
NTSTATUS PagingRead(PFILE_OBJECT file, ULONGLONG offset, PVOID buffer, ULONG length, ULONG_PTR* read)
{
    IO_STATUS_BLOCK statusBlock{};
    IrpRecord* record = AllocateFileIrp(file, IRP_MJ_READ, KernelMode);
    record->statusBlock = &statusBlock;
    DescribeLockedBuffer(&record->requestMdl, buffer, length);
    MmBuildMdlForNonPagedPool(&record->requestMdl);
    PIRP irp = record->irp;
    irp->MdlAddress = &record->requestMdl;
    irp->UserBuffer = buffer;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->Parameters.Read.Length = length;
    stack->Parameters.Read.ByteOffset.QuadPart = static_cast<LONGLONG>(offset);
    NTSTATUS status = SendIrp(file->DeviceObject, record, true);
    *read = statusBlock.Information;
    return status;
}

NTSTATUS FillView(PFILE_OBJECT file, PUCHAR view, ULONGLONG length)
{
    for (ULONGLONG done = 0; done < length;) {
        auto piece = static_cast<ULONG>(std::min<ULONGLONG>(length - done, PagingReadLength));
        ULONG_PTR read = 0;
        NTSTATUS status = PagingRead(file, done, view + done, piece, &read);
        if (status == STATUS_END_OF_FILE) {
            return STATUS_SUCCESS;
        }
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (read == 0) {
            return STATUS_SUCCESS; // the file is shorter than it was: zeros remain
        }
        done += read;
    }
    return STATUS_SUCCESS;
}

// The host's own read-only mapping of a whole host file at `base`, which
// reads zeros past the end of the file's last page as a view must; false
// when the view is to be filled instead (a shorter section, a file of another
// driver, a file that shrank since the section was made).
bool MapHostFile(const SectionState& state, void* base, SIZE_T length)
{
    const int descriptor = state.wholeFile ? HostDescriptorForMapping(state.file) : -1;
    struct stat status {};
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || static_cast<ULONGLONG>(status.st_size) < state.size) {
        return false;
    }
    return mmap(base, length, PROT_READ, MAP_PRIVATE | MAP_FIXED, descriptor, 0) != MAP_FAILED;
}

// The reserved pages filled by paging reads, then made read-only.
NTSTATUS MapFilledView(const SectionState& state, void* base, SIZE_T length)
{
    if (mmap(base, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The last page holds the section's bytes up to its end, zeros after.
    NTSTATUS status = FillView(state.file, static_cast<PUCHAR>(base), std::min<ULONGLONG>(length, state.size));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    mprotect(base, length, PROT_READ);
    return STATUS_SUCCESS;
}

bool IsSection(PVOID object)
{
    return IsLiveObject(object) && KindOf(object) == &SectionKind;
}

POBJECT_TYPE sectionType = TypeHandleOf(SectionKind);

} // namespace

const ObjectKind SectionKind = {"Section", DeleteSection, nullptr};

} // namespace nt

using namespace nt;

POBJECT_TYPE* MmSectionObjectType = &sectionType;

NTSTATUS ZwCreateSection(PHANDLE sectionHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                         PLARGE_INTEGER maximumSize, ULONG sectionPageProtection, ULONG allocationAttributes,
                         HANDLE fileHandle)
{
    if (auto injected = InjectedFailure("ZwCreateSection")) {
        return *injected;
    }
    if (sectionHandle == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (objectAttributes != nullptr && objectAttributes->ObjectName != nullptr) {
        Violation("ZwCreateSection: named sections are not implemented by this platform");
        return STATUS_NOT_IMPLEMENTED;
    }
    if (fileHandle == nullptr) {
        Violation("ZwCreateSection: sections without a file are not implemented by this platform");
        return STATUS_NOT_IMPLEMENTED;
    }
    if (sectionPageProtection != PAGE_READONLY) {
        Violation("ZwCreateSection: this platform makes read-only sections (PAGE_READONLY) only");
        return STATUS_INVALID_PAGE_PROTECTION;
    }
    if (allocationAttributes != SEC_COMMIT) {
        Violation("ZwCreateSection: this platform makes SEC_COMMIT sections only");
        return STATUS_INVALID_PARAMETER_6;
    }

    PVOID object = nullptr;
    HandleEntry entry;
    NTSTATUS status = ReferenceByHandle(fileHandle, KernelMode, &object, &entry);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (!IsFileObject(object)) {
        DereferenceObject(object);
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    auto* file = static_cast<PFILE_OBJECT>(object);
    // A view that reads the file needs a handle that may read it.
    if ((entry.grantedAccess & FILE_READ_DATA) == 0) {
        DereferenceObject(file);
        return STATUS_ACCESS_DENIED;
    }
    FILE_STANDARD_INFORMATION information{};
    status = QueryStandardInformation(file, &information);
    if (!NT_SUCCESS(status)) {
        DereferenceObject(file);
        return status;
    }
    if (information.Directory) {
        DereferenceObject(file);
        return STATUS_INVALID_FILE_FOR_SECTION;
    }
    auto size = static_cast<ULONGLONG>(information.EndOfFile.QuadPart);
    if (maximumSize != nullptr && maximumSize->QuadPart != 0) {
        // A read-only section cannot make its file longer.
        if (maximumSize->QuadPart < 0 || static_cast<ULONGLONG>(maximumSize->QuadPart) > size) {
            DereferenceObject(file);
            return STATUS_SECTION_TOO_BIG;
        }
        size = static_cast<ULONGLONG>(maximumSize->QuadPart);
    }
    if (size == 0) {
        DereferenceObject(file);
        return STATUS_MAPPED_FILE_SIZE_ZERO;
    }

    auto state = std::make_unique<SectionState>();
    state->file = file;
    state->size = size;
    state->wholeFile = size == static_cast<ULONGLONG>(information.EndOfFile.QuadPart);
    PVOID section = CreateObject(SectionKind, sizeof(PVOID), std::move(state));
    ULONG attributes = objectAttributes != nullptr ? objectAttributes->Attributes : 0;
    status = CreateHandle(section, MapGenericSectionAccess(desiredAccess), attributes, KernelMode, sectionHandle);
    DereferenceObject(section);
    return status;
}

NTSTATUS MmMapViewInSystemSpace(PVOID section, PVOID* mappedBase, PSIZE_T viewSize)
{
    if (auto injected = InjectedFailure("MmMapViewInSystemSpace")) {
        return *injected;
    }
    if (!IsSection(section)) {
        Violation("MmMapViewInSystemSpace was given something that is not a referenced section object");
        return STATUS_INVALID_PARAMETER_1;
    }
    if (mappedBase == nullptr || viewSize == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    SectionState& state = StateOf<SectionState>(section);
    ULONGLONG wanted = *viewSize == 0 ? state.size : *viewSize;
    if (wanted > state.size) {
        return STATUS_INVALID_VIEW_SIZE;
    }
    const SIZE_T length = static_cast<SIZE_T>((wanted + PageSize - 1) & ~ULONGLONG(PageSize - 1));
    // The view and an inaccessible page after it, so that a read past the
    // view faults instead of finding whatever the host mapped next.
    void* memory = mmap(nullptr, length + PageSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (!MapHostFile(state, memory, length)) {
        NTSTATUS status = MapFilledView(state, memory, length);
        if (!NT_SUCCESS(status)) {
            munmap(memory, length + PageSize);
            return status;
        }
    }
    {
        std::lock_guard guard(ViewsLock());
        Views()[memory] = {section, length};
        state.views.insert(memory);
    }
    // A view holds its section, so a view never unmapped shows as a
    // reference left held.
    ObfReferenceObject(section);
    *mappedBase = memory;
    *viewSize = length;
    return STATUS_SUCCESS;
}

NTSTATUS MmUnmapViewInSystemSpace(PVOID mappedBase)
{
    View view{};
    {
        std::lock_guard guard(ViewsLock());
        auto found = Views().find(mappedBase);
        if (found == Views().end()) {
            Violation("MmUnmapViewInSystemSpace of an address where no view is mapped (unmapped twice?)");
            return STATUS_NOT_MAPPED_VIEW;
        }
        view = found->second;
        Views().erase(found);
        StateOf<SectionState>(view.section).views.erase(mappedBase);
    }
    munmap(mappedBase, view.length + PageSize);
    ObfDereferenceObject(view.section);
    return STATUS_SUCCESS;
}
