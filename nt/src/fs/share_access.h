// The share access of one file among its opens, kept as the I/O manager's
// share-access check keeps it: an open that asks for read, write or delete
// access must be allowed by every open before it, and must itself allow
// what those opens already do.
#pragma once

#include "ntkernel.h"

namespace nt {

class ShareAccess {
public:
    // Counts the open of `file` (its access and sharing flags), or answers
    // STATUS_SHARING_VIOLATION and counts nothing.
    NTSTATUS CheckAndAdd(const FILE_OBJECT& file);
    // Takes back what CheckAndAdd counted for `file`.
    void Remove(const FILE_OBJECT& file);

private:
    ULONG openCount_ = 0;
    ULONG readers_ = 0;
    ULONG writers_ = 0;
    ULONG deleters_ = 0;
    ULONG sharedRead_ = 0;
    ULONG sharedWrite_ = 0;
    ULONG sharedDelete_ = 0;
};

} // namespace nt
