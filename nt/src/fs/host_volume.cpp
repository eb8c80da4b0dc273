/*
 * Serves opens, alignment checks, size queries and reparse point controls for a volume backed by a
 * host directory. Create unpacks the options, parses the name, walks to the parent directory one
 * component at a time and passes on to OpenExisting or CreateNew, depending on whether the last
 * component exists. Both finish by admitting the open and attaching a host descriptor to the file
 * object, which later requests read back as an OpenFile. A reparse point is a record file inside
 * its directory, so the walk, the emptiness check and the control requests all depend on that one
 * name.
 */
#include "fs/host_volume.h"

#include "fs/host_status.h"
#include "fs/reparse_buffer.h"
#include "fs/reparse_record.h"
#include "io/file_object.h"
#include "ob/object.h"
#include "rtl/text.h"
#include "verifier/verifier_state.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nt {
namespace {

constexpr ULONG SectorSize = 512;

NTSTATUS CheckCreateOptions(ULONG disposition, ULONG options)
{
    // FILE_OVERWRITE_IF is the highest disposition, so this one comparison rejects every undefined
    // value of the byte.
    if (disposition > FILE_OVERWRITE_IF) {
        return STATUS_INVALID_PARAMETER;
    }
    if (options & FILE_DIRECTORY_FILE) {
        if (options & FILE_NON_DIRECTORY_FILE) {
            return STATUS_INVALID_PARAMETER;
        }
        // A directory can be opened or created, never replaced.
        if (disposition != FILE_CREATE && disposition != FILE_OPEN && disposition != FILE_OPEN_IF) {
            return STATUS_INVALID_PARAMETER;
        }
    }
    return STATUS_SUCCESS;
}

// The dispositions that discard the contents of an existing file. OpenExisting refuses them for
// directories and for opens without write access.
bool Replaces(ULONG disposition)
{
    return disposition == FILE_SUPERSEDE || disposition == FILE_OVERWRITE || disposition == FILE_OVERWRITE_IF;
}

// What a successful open of an existing file reports in IoStatus.Information. FILE_OPEN and
// FILE_OPEN_IF both fall to the default, since by then the file was found and left as it was.
ULONG_PTR ExistingFileInformation(ULONG disposition)
{
    switch (disposition) {
    case FILE_SUPERSEDE:
        return FILE_SUPERSEDED;
    case FILE_OVERWRITE:
    case FILE_OVERWRITE_IF:
        return FILE_OVERWRITTEN;
    default:
        return FILE_OPENED;
    }
}

// O_NOFOLLOW makes the open fail if the last component is a symbolic link, even one put there
// after the caller examined the name. Directories are opened read-only whatever access was
// granted, because the host refuses to open a directory for writing.
int HostOpenFlags(const FILE_OBJECT& file, bool directory)
{
    int flags = O_NOFOLLOW | O_CLOEXEC;
    if (directory) {
        return flags | O_RDONLY | O_DIRECTORY;
    }
    return flags | (file.WriteAccess ? O_RDWR : O_RDONLY);
}

// Tests only that the record file exists, without reading it. Any failure of the test counts as no
// reparse point.
bool HoldsReparsePoint(int directory)
{
    return ::faccessat(directory, ReparseRecordName, F_OK, AT_SYMLINK_NOFOLLOW) == 0;
}

// Examines the name itself, not what it points to. A name that cannot be examined counts as no
// link.
bool IsSymbolicLink(int parent, const std::string& name)
{
    struct stat status {};
    return ::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

// Whether the directory holds nothing but, perhaps, its reparse record.
bool IsEmptyDirectory(int directory)
{
    // Opens the directory afresh because fdopendir takes over the descriptor it is given and
    // closedir closes it. The caller's descriptor, which belongs to an OpenFile, stays open with
    // its read position unmoved.
    int listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing < 0 ? nullptr : ::fdopendir(listing);
    if (entries == nullptr) {
        if (listing >= 0) {
            ::close(listing);
        }
        // A directory that cannot be listed counts as not empty, so SetReparsePoint refuses to
        // turn it into a mount point.
        return false;
    }
    bool empty = true;
    while (dirent* entry = ::readdir(entries)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != ".." && name != ReparseRecordName) {
            empty = false;
            break;
        }
    }
    ::closedir(entries);
    return empty;
}

// Setting or deleting a reparse point changes the file's attributes.
bool MayChangeReparsePoint(const FILE_OBJECT& file)
{
    // FileStateOf takes a non-const pointer, hence the cast; the state is only read here. Either
    // of the two rights is enough.
    ACCESS_MASK granted = FileStateOf(const_cast<PFILE_OBJECT>(&file)).grantedAccess;
    return (granted & (FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES)) != 0;
}

// The common end of an open that would have to pass through a reparse point, whether in the middle
// of the path (OpenParent) or at its last component (OpenExisting).
NTSTATUS FollowingReparsePoint(const FILE_OBJECT& file)
{
    Violation("open of " + Narrow(ViewOf(&file.FileName)) + " on " + NarrowName(file.DeviceObject) +
              " reaches a reparse point: following reparse points is not supported by this platform");
    return STATUS_NOT_SUPPORTED;
}

} // namespace

NTSTATUS HostVolume::Create(IRP& irp, IO_STACK_LOCATION& stack)
{
    FILE_OBJECT& file = *stack.FileObject;
    // The disposition travels in the top byte and the options in the lower 24 bits: 0x01000040 is
    // disposition 1 (FILE_OPEN) with option 0x40 (FILE_NON_DIRECTORY_FILE).
    ULONG disposition = stack.Parameters.Create.Options >> 24;
    ULONG options = stack.Parameters.Create.Options & 0x00FFFFFF;
    NTSTATUS status = CheckCreateOptions(disposition, options);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (file.FileName.Length == 0) {
        // An open of the volume itself: raw volume access is not served.
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    VolumePath path;
    status = ParseVolumePath(ViewOf(&file.FileName), path);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // A trailing backslash promises a directory, which contradicts a request for anything but a
    // directory. The two later checks of the flag need to know whether the name exists.
    if (path.trailingBackslash && (options & FILE_NON_DIRECTORY_FILE)) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    HostDescriptor parent;
    status = OpenParent(file, path, parent);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The root is its own leaf.
    std::string leaf = path.components.empty() ? "." : path.components.back();
    // The lookup does not follow links, so a symbolic link shows up as itself and OpenExisting can
    // refuse it.
    struct stat existing {};
    if (::fstatat(parent.Get(), leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (path.trailingBackslash && !S_ISDIR(existing.st_mode)) {
            return STATUS_OBJECT_NAME_INVALID;
        }
        return OpenExisting(file, parent.Get(), leaf, existing, disposition, options, irp.IoStatus.Information);
    }
    // Only a missing name may go on to creation. Any other error, such as a denied search, says
    // nothing about whether the name exists.
    if (errno != ENOENT) {
        return StatusFromHostError(errno);
    }
    // These two dispositions need an existing file. The others that get this far create one:
    // FILE_SUPERSEDE, FILE_CREATE, FILE_OPEN_IF and FILE_OVERWRITE_IF.
    if (disposition == FILE_OPEN || disposition == FILE_OVERWRITE) {
        irp.IoStatus.Information = FILE_DOES_NOT_EXIST;
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    if (path.trailingBackslash && !(options & FILE_DIRECTORY_FILE)) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    return CreateNew(file, parent.Get(), leaf, options, irp.IoStatus.Information);
}

// Walks from the root, holding one directory descriptor at a time and resolving the next name
// against it. For \a\b\c it opens a, then b, and leaves c to the caller. For the root or a name
// directly below it the loop does not run, and `parent` is a fresh descriptor of the root.
NTSTATUS HostVolume::OpenParent(const FILE_OBJECT& file, const VolumePath& path, HostDescriptor& parent)
{
    parent = HostDescriptor(::openat(root_.Get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent.IsOpen()) {
        return StatusFromHostError(errno);
    }
    for (size_t index = 0; index + 1 < path.components.size(); ++index) {
        const std::string& name = path.components[index];
        HostDescriptor next(::openat(parent.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.IsOpen()) {
            // IsSymbolicLink makes a host call of its own that can overwrite errno, so the error
            // of the failed open is saved first.
            int error = errno;
            if (IsSymbolicLink(parent.Get(), name)) {
                return STATUS_OBJECT_NAME_INVALID;
            }
            // A missing directory and a plain file in the middle of the path both mean that the
            // path does not exist. STATUS_OBJECT_NAME_NOT_FOUND is kept for the last component.
            return error == ENOENT || error == ENOTDIR ? STATUS_OBJECT_PATH_NOT_FOUND : StatusFromHostError(error);
        }
        if (HoldsReparsePoint(next.Get())) {
            return FollowingReparsePoint(file);
        }
        parent = std::move(next);
    }
    return STATUS_SUCCESS;
}

// Makes the checks that need no descriptor first, then opens, admits, truncates and attaches, in
// that order. `existing` describes the leaf itself, not a link's target.
NTSTATUS HostVolume::OpenExisting(FILE_OBJECT& file, int parent, const std::string& leaf, const struct ::stat& existing,
                                  ULONG disposition, ULONG options, ULONG_PTR& information)
{
    if (S_ISLNK(existing.st_mode)) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    bool directory = S_ISDIR(existing.st_mode);
    if (!directory && !S_ISREG(existing.st_mode)) {
        // Host pipes, sockets and device nodes are no files of a volume.
        return STATUS_ACCESS_DENIED;
    }
    // FILE_CREATE collides with whatever has the name, so this comes before the checks of file
    // against directory: creating a directory over a plain file answers a collision, not
    // STATUS_NOT_A_DIRECTORY.
    if (disposition == FILE_CREATE) {
        information = FILE_EXISTS;
        return STATUS_OBJECT_NAME_COLLISION;
    }
    if (directory && (options & FILE_NON_DIRECTORY_FILE)) {
        return STATUS_FILE_IS_A_DIRECTORY;
    }
    if (!directory && (options & FILE_DIRECTORY_FILE)) {
        return STATUS_NOT_A_DIRECTORY;
    }
    bool replace = Replaces(disposition);
    if (replace && directory) {
        return STATUS_FILE_IS_A_DIRECTORY;
    }
    if (replace && !file.WriteAccess) {
        return STATUS_ACCESS_DENIED;
    }
    HostDescriptor descriptor(::openat(parent, leaf.c_str(), HostOpenFlags(file, directory)));
    if (!descriptor.IsOpen()) {
        return StatusFromHostError(errno);
    }
    // FILE_OPEN_REPARSE_POINT opens the directory itself, which is how a caller gets a file object
    // on which to read, change or delete the reparse point.
    if (directory && !(options & FILE_OPEN_REPARSE_POINT) && HoldsReparsePoint(descriptor.Get())) {
        return FollowingReparsePoint(file);
    }
    HostFileId id;
    NTSTATUS status = AdmitOpen(file, descriptor.Get(), id);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The truncation waits for AdmitOpen, so an open that is refused leaves the contents intact.
    // If the truncation fails, the admission is taken back, since no file object will carry this
    // open.
    if (replace && ::ftruncate(descriptor.Get(), 0) != 0) {
        status = StatusFromHostError(errno);
        RevokeOpen(file, id);
        return status;
    }
    Attach(file, std::move(descriptor), id, directory);
    information = ExistingFileInformation(disposition);
    return STATUS_SUCCESS;
}

// Runs after Create found the name missing. Should the name appear in between, mkdirat or O_EXCL
// fails instead of opening somebody else's file. The host's umask narrows the 0777 and 0666 modes.
NTSTATUS HostVolume::CreateNew(FILE_OBJECT& file, int parent, const std::string& leaf, ULONG options,
                               ULONG_PTR& information)
{
    bool directory = (options & FILE_DIRECTORY_FILE) != 0;
    HostDescriptor descriptor;
    if (directory) {
        if (::mkdirat(parent, leaf.c_str(), 0777) != 0) {
            return StatusFromHostError(errno);
        }
        descriptor = HostDescriptor(::openat(parent, leaf.c_str(), HostOpenFlags(file, true)));
    } else {
        descriptor = HostDescriptor(
            ::openat(parent, leaf.c_str(), HostOpenFlags(file, false) | O_CREAT | O_EXCL, 0666));
    }
    if (!descriptor.IsOpen()) {
        return StatusFromHostError(errno);
    }
    HostFileId id;
    NTSTATUS status = AdmitOpen(file, descriptor.Get(), id);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    Attach(file, std::move(descriptor), id, directory);
    information = FILE_CREATED;
    return STATUS_SUCCESS;
}

NTSTATUS HostVolume::CheckTransfer(const FILE_OBJECT& file, const OpenFile&, LONGLONG offset, ULONG length)
{
    // Without intermediate buffering, transfers go to the disk as they are
    // and must cover whole sectors.
    if ((file.Flags & FO_NO_INTERMEDIATE_BUFFERING) && (offset % SectorSize != 0 || length % SectorSize != 0)) {
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

NTSTATUS HostVolume::QueryStandard(const OpenFile& open, FILE_STANDARD_INFORMATION& information)
{
    struct stat status {};
    if (::fstat(open.Descriptor(), &status) != 0) {
        return StatusFromHostError(errno);
    }
    bool directory = S_ISDIR(status.st_mode);
    // The host counts st_blocks in units of 512 bytes whatever its own block size: a 10-byte file
    // that occupies 8 such blocks reports an allocation of 4096 and an end of file of 10.
    information.AllocationSize.QuadPart = static_cast<LONGLONG>(status.st_blocks) * 512;
    information.EndOfFile.QuadPart = directory ? 0 : static_cast<LONGLONG>(status.st_size);
    information.NumberOfLinks = static_cast<ULONG>(status.st_nlink);
    information.DeletePending = FALSE;
    information.Directory = directory;
    return STATUS_SUCCESS;
}

NTSTATUS HostVolume::FileSystemControl(IRP& irp, IO_STACK_LOCATION& stack)
{
    const FILE_OBJECT& file = *stack.FileObject;
    const OpenFile& open = OpenFileOf(file);
    // Input and output share this one system buffer, so GetReparsePoint writes its answer over
    // whatever the caller sent in.
    auto* buffer = static_cast<UCHAR*>(irp.AssociatedIrp.SystemBuffer);
    ULONG inputLength = stack.Parameters.FileSystemControl.InputBufferLength;
    ULONG outputLength = stack.Parameters.FileSystemControl.OutputBufferLength;
    switch (stack.Parameters.FileSystemControl.FsControlCode) {
    case FSCTL_SET_REPARSE_POINT:
        return SetReparsePoint(file, open, buffer, inputLength);
    case FSCTL_GET_REPARSE_POINT:
        return GetReparsePoint(open, buffer, outputLength, irp.IoStatus.Information);
    case FSCTL_DELETE_REPARSE_POINT:
        return DeleteReparsePoint(file, open, buffer, inputLength);
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

NTSTATUS HostVolume::SetReparsePoint(const FILE_OBJECT& file, const OpenFile& open, const UCHAR* buffer, ULONG length)
{
    if (!MayChangeReparsePoint(file)) {
        return STATUS_ACCESS_DENIED;
    }
    NTSTATUS status = CheckReparseBufferToSet(buffer, length);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The tag is read only after the check has accepted the buffer and its length.
    ULONG tag = ReparseTagOf(buffer);
    if (!open.IsDirectory()) {
        if (tag == IO_REPARSE_TAG_MOUNT_POINT) {
            return STATUS_NOT_A_DIRECTORY;
        }
        Violation("reparse point set on the file " + Narrow(ViewOf(&file.FileName)) +
                  ": reparse points on files are not supported by this platform");
        return STATUS_NOT_SUPPORTED;
    }
    std::optional<std::vector<UCHAR>> existing = LoadReparseRecord(open.Descriptor());
    // A reparse point can be replaced only by one with the same tag. To change the tag, the old
    // one must be deleted first.
    if (existing && ReparseTagOf(existing->data()) != tag) {
        return STATUS_IO_REPARSE_TAG_MISMATCH;
    }
    // A directory becomes a mount point only while it is empty.
    if (!existing && tag == IO_REPARSE_TAG_MOUNT_POINT && !IsEmptyDirectory(open.Descriptor())) {
        return STATUS_DIRECTORY_NOT_EMPTY;
    }
    // An existing mount point reaches this line without the emptiness check, so its target can be
    // changed in place.
    return StoreReparseRecord(open.Descriptor(), buffer, length);
}

NTSTATUS HostVolume::GetReparsePoint(const OpenFile& open, UCHAR* buffer, ULONG length, ULONG_PTR& information)
{
    std::optional<std::vector<UCHAR>> record;
    // Files never hold a record, so for them the request ends in STATUS_NOT_A_REPARSE_POINT.
    if (open.IsDirectory()) {
        record = LoadReparseRecord(open.Descriptor());
    }
    if (!record) {
        return STATUS_NOT_A_REPARSE_POINT;
    }
    if (length < REPARSE_DATA_BUFFER_HEADER_SIZE) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // A buffer that holds at least the header gets as much as fits: with a 60-byte record and room
    // for 20, 20 bytes are copied and reported with STATUS_BUFFER_OVERFLOW. That status is a
    // warning, and the bytes delivered are valid.
    size_t copied = std::min<size_t>(length, record->size());
    std::memcpy(buffer, record->data(), copied);
    information = copied;
    return copied < record->size() ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

NTSTATUS HostVolume::DeleteReparsePoint(const FILE_OBJECT& file, const OpenFile& open, const UCHAR* buffer,
                                        ULONG length)
{
    if (!MayChangeReparsePoint(file)) {
        return STATUS_ACCESS_DENIED;
    }
    NTSTATUS status = CheckReparseBufferToDelete(buffer, length);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    std::optional<std::vector<UCHAR>> record;
    if (open.IsDirectory()) {
        record = LoadReparseRecord(open.Descriptor());
    }
    if (!record) {
        return STATUS_NOT_A_REPARSE_POINT;
    }
    // The caller must name the tag it means to delete, so a reparse point of another kind is not
    // removed by mistake.
    if (ReparseTagOf(record->data()) != ReparseTagOf(buffer)) {
        return STATUS_IO_REPARSE_TAG_MISMATCH;
    }
    return RemoveReparseRecord(open.Descriptor());
}

} // namespace nt
