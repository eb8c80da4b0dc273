// One open of a host file, directory or drive: what a file object of the
// host storage driver carries in its FsContext.
#pragma once

#include "fs/host_descriptor.h"
#include "fs/host_file_id.h"
#include "ntkernel.h"

namespace nt {

class OpenFile {
public:
    OpenFile(HostDescriptor descriptor, HostFileId id, bool directory)
        : descriptor_(std::move(descriptor)), id_(id), directory_(directory)
    {
    }

    int Descriptor() const { return descriptor_.Get(); }
    const HostFileId& Id() const { return id_; }
    bool IsDirectory() const { return directory_; }

private:
    HostDescriptor descriptor_;
    HostFileId id_;
    bool directory_;
};

inline OpenFile& OpenFileOf(const FILE_OBJECT& file)
{
    return *static_cast<OpenFile*>(file.FsContext);
}

} // namespace nt
