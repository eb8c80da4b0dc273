/*
 * Tries the first copy and falls back to the second only when decoding throws and both copies lie
 * within the bytes given.
 */
#include "client/container/header_copies.h"

#include "client/error/client_error.h"

ContainerHeader DecodeHeaderCopies(const uint8_t* start, size_t length, const std::string& path)
{
    try {
        return ContainerHeader::Decode(start, length, path);
    } catch (const ClientError& first) {
        if (length < ContainerHeader::CopiesEnd) {
            throw;
        }
        try {
            ContainerHeader header = ContainerHeader::Decode(start + ContainerHeader::SecondCopyOffset,
                                                             ContainerHeader::CopySize, path);
            if (header.HasSlots()) {
                header.copy = HeaderCopy::Second;
                header.firstCopyProblem = first.what();
                return header;
            }
        } catch (const ClientError&) {
        }
        // The inner handler has finished by now, so this rethrows the first copy's error, not the
        // second's.
        throw;
    }
}
