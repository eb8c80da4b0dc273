// What the file services keep per host file across its opens: the share
// access of the opens now alive and the number of flushes so far.
#pragma once

#include "fs/host_file_id.h"
#include "fs/share_access.h"

#include <map>
#include <mutex>

namespace nt {

class HostFileRegistry {
public:
    NTSTATUS Admit(const HostFileId& id, const FILE_OBJECT& file);
    void Release(const HostFileId& id, const FILE_OBJECT& file);
    void CountFlush(const HostFileId& id);
    unsigned long Flushes(const HostFileId& id) const;

private:
    struct Record {
        ShareAccess share;
        unsigned long flushes = 0;
    };

    mutable std::mutex lock_;
    std::map<HostFileId, Record> records_;
};

} // namespace nt
