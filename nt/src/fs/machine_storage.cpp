// The machine's host storage requests, served by the host storage driver.
#include "fs/host_storage.h"
#include "nt/machine.h"

namespace nt {

// The request goes to the HostStorage instance and its status comes back unchanged; no mount is
// recorded in the Machine itself.
NTSTATUS Machine::MountVolume(char16_t letter, const std::filesystem::path& hostDirectory)
{
    return HostStorage::Instance().MountVolume(letter, hostDirectory);
}

NTSTATUS Machine::VanishVolume(char16_t letter)
{
    return HostStorage::Instance().VanishVolume(letter);
}

NTSTATUS Machine::AttachPhysicalDrive(ULONG number, const std::filesystem::path& hostPath, PhysicalDriveOptions options)
{
    return HostStorage::Instance().AttachDrive(number, hostPath, options);
}

// The count is looked up by host file path, not by volume letter or drive number.
unsigned long Machine::FlushCount(const std::filesystem::path& hostFile) const
{
    return HostStorage::Instance().FlushCount(hostFile);
}

} // namespace nt
