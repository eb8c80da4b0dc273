/*
 * Moves bytes with pread and pwrite, looping because the host may transfer fewer than asked. The
 * explicit offset leaves the descriptor's own file position out of it, so transfers on one
 * descriptor do not disturb each other's place.
 */
#include "fs/host_transfer.h"

#include "fs/host_status.h"

#include <cerrno>
#include <unistd.h>

// Every build asks for 64-bit file offsets; a 32-bit off_t would end the
// files at 2 GiB.
static_assert(sizeof(off_t) == 8);

namespace nt {

NTSTATUS ReadHost(int descriptor, PVOID buffer, ULONG length, LONGLONG offset, ULONG_PTR& transferred)
{
    auto* bytes = static_cast<PUCHAR>(buffer);
    transferred = 0;
    while (transferred < length) {
        ssize_t done = ::pread(descriptor, bytes + transferred, length - transferred,
                               static_cast<off_t>(offset + static_cast<LONGLONG>(transferred)));
        if (done < 0) {
            // A signal arrived before any byte moved; the same piece is tried again.
            if (errno == EINTR) {
                continue;
            }
            return StatusFromHostError(errno);
        }
        if (done == 0) {
            break;
        }
        transferred += static_cast<ULONG_PTR>(done);
    }
    // Of an 80-byte file, 100 bytes asked at offset 50 give 30 and then 0, which is success with
    // 30 transferred. At offset 80 the first pread gives 0, which is the end of the file.
    return transferred == 0 ? STATUS_END_OF_FILE : STATUS_SUCCESS;
}

NTSTATUS WriteHost(int descriptor, const void* buffer, ULONG length, LONGLONG offset, ULONG_PTR& transferred)
{
    const auto* bytes = static_cast<const UCHAR*>(buffer);
    transferred = 0;
    while (transferred < length) {
        ssize_t done = ::pwrite(descriptor, bytes + transferred, length - transferred,
                                static_cast<off_t>(offset + static_cast<LONGLONG>(transferred)));
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            // The bytes written before the error stay counted in transferred.
            return StatusFromHostError(errno);
        }
        transferred += static_cast<ULONG_PTR>(done);
    }
    return STATUS_SUCCESS;
}

} // namespace nt
