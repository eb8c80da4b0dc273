#include "driver/cipher/byte_stream_portable.h"

#include "driver/cipher/byte_stream_row.h"

namespace {

VOID XorFullRow(const UCHAR* row, const UCHAR* source, UCHAR* destination)
{
    for (ULONG i = 0; i < StreamRowLength; i += sizeof(ULONGLONG)) {
        ULONGLONG data;
        ULONGLONG key;
        RtlCopyMemory(&data, source + i, sizeof data);
        RtlCopyMemory(&key, row + i, sizeof key);
        data ^= key;
        RtlCopyMemory(destination + i, &data, sizeof data);
    }
}

}  // namespace

VOID StreamCryptPortable(const UCHAR* permutation, ULONG position, ULONG length, const UCHAR* source,
                         UCHAR* destination)
{
    UCHAR row[StreamRowLength];
    while (length > 0) {
        const ULONG first = position & (StreamRowLength - 1);
        const ULONG count = StreamRowLength - first < length ? StreamRowLength - first : length;
        StreamBuildRow(permutation, StreamRowOffset(permutation, position), row);
        if (count == StreamRowLength) {
            XorFullRow(row, source, destination);
        } else {
            StreamXorPartialRow(row, first, count, source, destination);
        }
        position += count;
        length -= count;
        source += count;
        destination += count;
    }
}
