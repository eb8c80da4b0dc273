// The opens alive on host storage. Closing a file object releases its open;
// power-off releases whatever is left, since no close request runs then.
#pragma once

#include "fs/open_file.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace nt {

class OpenFileTable {
public:
    OpenFile* Adopt(std::unique_ptr<OpenFile> open);
    void Discard(OpenFile* open);

private:
    std::mutex lock_;
    std::unordered_map<OpenFile*, std::unique_ptr<OpenFile>> opens_;
};

} // namespace nt
