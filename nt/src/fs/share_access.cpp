/*
 * Decides whether a new open is compatible with the opens already counted on a file, using totals
 * instead of a list of opens. CheckAndAdd tests both directions and then counts; Remove reverses
 * it. There is no lock here, so callers must serialize calls on one object.
 */
#include "fs/share_access.h"

namespace nt {
namespace {

// Opens that ask for none of these rights (attributes only, say) neither
// conflict with others nor are counted.
bool TakesPart(const FILE_OBJECT& file)
{
    return file.ReadAccess || file.WriteAccess || file.DeleteAccess;
}

} // namespace

NTSTATUS ShareAccess::CheckAndAdd(const FILE_OBJECT& file)
{
    if (!TakesPart(file)) {
        return STATUS_SUCCESS;
    }
    // A sharing total below openCount_ means some open withheld that sharing. With two opens and
    // sharedRead_ at 1, a new reader is refused.
    bool deniedByOthers = (file.ReadAccess && sharedRead_ < openCount_) ||
                          (file.WriteAccess && sharedWrite_ < openCount_) ||
                          (file.DeleteAccess && sharedDelete_ < openCount_);
    bool deniesOthers = (readers_ != 0 && !file.SharedRead) || (writers_ != 0 && !file.SharedWrite) ||
                        (deleters_ != 0 && !file.SharedDelete);
    if (deniedByOthers || deniesOthers) {
        return STATUS_SHARING_VIOLATION;
    }
    ++openCount_;
    readers_ += file.ReadAccess ? 1 : 0;
    writers_ += file.WriteAccess ? 1 : 0;
    deleters_ += file.DeleteAccess ? 1 : 0;
    sharedRead_ += file.SharedRead ? 1 : 0;
    sharedWrite_ += file.SharedWrite ? 1 : 0;
    sharedDelete_ += file.SharedDelete ? 1 : 0;
    return STATUS_SUCCESS;
}

// Call only for an open that CheckAndAdd accepted, with its flags unchanged; otherwise the
// unsigned totals drift or wrap below zero.
void ShareAccess::Remove(const FILE_OBJECT& file)
{
    if (!TakesPart(file)) {
        return;
    }
    --openCount_;
    readers_ -= file.ReadAccess ? 1 : 0;
    writers_ -= file.WriteAccess ? 1 : 0;
    deleters_ -= file.DeleteAccess ? 1 : 0;
    sharedRead_ -= file.SharedRead ? 1 : 0;
    sharedWrite_ -= file.SharedWrite ? 1 : 0;
    sharedDelete_ -= file.SharedDelete ? 1 : 0;
}

} // namespace nt
