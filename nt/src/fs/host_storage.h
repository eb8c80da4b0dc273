// The platform's host storage driver: its driver object, its volumes and
// drives, and what it keeps per host file. There is one while a machine
// runs, made when the machine first asks for host storage.
#pragma once

#include "fs/host_drive.h"
#include "fs/host_file_registry.h"
#include "fs/host_volume.h"
#include "fs/open_file_table.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace nt {

class HostStorage {
public:
    static HostStorage& Instance();
    // Power-off: host descriptors still open are closed; no request runs.
    static void PowerOff();

    NTSTATUS MountVolume(char16_t letter, const std::filesystem::path& hostDirectory);
    NTSTATUS VanishVolume(char16_t letter);
    NTSTATUS AttachDrive(ULONG number, const std::filesystem::path& hostPath, PhysicalDriveOptions options);
    unsigned long FlushCount(const std::filesystem::path& hostFile) const;

private:
    HostStorage();
    NTSTATUS AddDevice(std::unique_ptr<HostDevice> device, const std::u16string& deviceName,
                       const std::u16string& linkName);

    PDRIVER_OBJECT driver_;
    HostFileRegistry registry_;
    OpenFileTable openFiles_;
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<HostDevice>> devices_;
    std::map<char16_t, HostVolume*> volumes_; // present ones, by upper-case letter
    std::map<ULONG, HostDrive*> drives_;
    ULONG volumeCount_ = 0;
};

} // namespace nt
