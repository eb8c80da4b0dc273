/*
 * Builds the host storage driver and puts its volumes and drives into the object namespace.
 * Mounting or attaching checks the host path, makes the HostDevice and passes it to AddDevice,
 * which creates the device object, binds the two and adds the symbolic link. The devices share one
 * file registry and one table of opens, so share access holds across volumes and drives that reach
 * the same host file. One lock covers the device lists; a separate one covers the creation and
 * removal of the single instance.
 */
#include "fs/host_storage.h"

#include "fs/host_status.h"
#include "io/device_object.h"
#include "ob/directory.h"
#include "ob/name_lookup.h"
#include "ob/symbolic_link.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace nt {
namespace {

std::mutex instanceLock;
HostStorage* instance = nullptr;

std::u16string Decimal(ULONG value)
{
    // Decimal digits are ASCII, so widening each char gives valid UTF-16.
    std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

} // namespace

HostStorage& HostStorage::Instance()
{
    std::lock_guard guard(instanceLock);
    if (instance == nullptr) {
        instance = new HostStorage;
    }
    return *instance;
}

void HostStorage::PowerOff()
{
    std::lock_guard guard(instanceLock);
    // Members go in reverse order of declaration, so the devices are destroyed before the registry
    // and open file table they refer to. Device extensions still point at those devices, hence no
    // request may run from here on.
    delete instance;
    instance = nullptr;
}

HostStorage::HostStorage() : driver_(CreateDriverObject(u"HostStorage"))
{
    // Every major function enters through the one routine. HostDescriptorForMapping also compares
    // the read entry with it to recognise this driver.
    for (PDRIVER_DISPATCH& entry : driver_->MajorFunction) {
        entry = HostDevice::Dispatch;
    }
}

NTSTATUS HostStorage::AddDevice(std::unique_ptr<HostDevice> device, const std::u16string& deviceName,
                                const std::u16string& linkName)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, deviceName.c_str());
    PDEVICE_OBJECT object = nullptr;
    NTSTATUS status = IoCreateDevice(driver_, sizeof(HostDevice*), &name, FILE_DEVICE_DISK, 0, FALSE, &object);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    object->Flags &= ~DO_DEVICE_INITIALIZING;
    device->Bind(object);
    status = CreateSymbolicLinkObject(linkName, deviceName);
    if (!NT_SUCCESS(status)) {
        // The device object goes first; the HostDevice its extension points to is destroyed when
        // this function returns.
        IoDeleteDevice(object);
        return status;
    }
    devices_.push_back(std::move(device));
    return STATUS_SUCCESS;
}

NTSTATUS HostStorage::MountVolume(char16_t letter, const std::filesystem::path& hostDirectory)
{
    // Volumes are keyed by upper-case letter, so mounting c: collides with a mounted C:.
    letter = RtlUpcaseUnicodeChar(letter);
    if (letter < u'A' || letter > u'Z') {
        return STATUS_OBJECT_NAME_INVALID;
    }
    std::lock_guard guard(lock_);
    if (volumes_.count(letter) != 0) {
        return STATUS_OBJECT_NAME_COLLISION;
    }
    // O_PATH gives a base for later openat calls without asking for read access. The volume stays
    // tied to this directory even if the host path is renamed.
    HostDescriptor root(::open(hostDirectory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.IsOpen()) {
        return StatusFromHostError(errno);
    }
    auto volume = std::make_unique<HostVolume>(registry_, openFiles_, std::move(root));
    HostVolume* raw = volume.get();
    // Numbers start at 1 and are not reused after a volume vanishes: C: mounted, vanished and
    // mounted again becomes HarddiskVolume2, clear of the first one's name. A failed mount does
    // not use up its number.
    NTSTATUS status = AddDevice(std::move(volume), u"\\Device\\HarddiskVolume" + Decimal(volumeCount_ + 1),
                                std::u16string(u"\\??\\") + letter + u":");
    if (NT_SUCCESS(status)) {
        ++volumeCount_;
        volumes_[letter] = raw;
    }
    return status;
}

NTSTATUS HostStorage::VanishVolume(char16_t letter)
{
    letter = RtlUpcaseUnicodeChar(letter);
    std::lock_guard guard(lock_);
    auto found = volumes_.find(letter);
    if (found == volumes_.end()) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    HostVolume* volume = found->second;
    // Frees the letter for a new mount. The HostVolume itself stays in devices_, because the
    // device object's extension still points to it.
    volumes_.erase(found);
    volume->Vanish();
    std::u16string linkName = std::u16string(u"\\??\\") + letter + u":";
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, linkName.c_str());
    IoDeleteSymbolicLink(&link);
    // The device object stays for the file objects that still refer to it;
    // only its name goes.
    RemoveFromNamespace(volume->Object());
    return STATUS_SUCCESS;
}

NTSTATUS HostStorage::AttachDrive(ULONG number, const std::filesystem::path& hostPath, PhysicalDriveOptions options)
{
    std::error_code error;
    // Made absolute because the drive opens this path again at each create, when the working
    // directory may have changed.
    std::filesystem::path absolute = std::filesystem::absolute(hostPath, error);
    struct stat status {};
    if (error || ::stat(absolute.c_str(), &status) != 0) {
        return error ? STATUS_OBJECT_NAME_INVALID : StatusFromHostError(errno);
    }
    if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) {
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    std::lock_guard guard(lock_);
    if (drives_.count(number) != 0) {
        return STATUS_OBJECT_NAME_COLLISION;
    }
    std::u16string directoryName = u"\\Device\\Harddisk" + Decimal(number);
    PVOID directory = CreateDirectoryObject();
    // Permanent, so that the directory stays in the namespace after the creating reference is
    // dropped below; the drive's device object is named inside it.
    HeaderOf(directory)->permanent = true;
    NTSTATUS result = InsertNamedObject(directory, directoryName, nullptr);
    DereferenceObject(directory);
    if (!NT_SUCCESS(result)) {
        return result;
    }
    auto drive = std::make_unique<HostDrive>(registry_, openFiles_, number, absolute.string(), options);
    HostDrive* raw = drive.get();
    result = AddDevice(std::move(drive), directoryName + u"\\DR" + Decimal(number),
                       u"\\??\\PhysicalDrive" + Decimal(number));
    if (NT_SUCCESS(result)) {
        drives_[number] = raw;
    }
    return result;
}

unsigned long HostStorage::FlushCount(const std::filesystem::path& hostFile) const
{
    struct stat status {};
    // A path that cannot be examined gives 0, the same answer as a file never flushed.
    if (::stat(hostFile.c_str(), &status) != 0) {
        return 0;
    }
    return registry_.Flushes({status.st_dev, status.st_ino});
}

} // namespace nt
