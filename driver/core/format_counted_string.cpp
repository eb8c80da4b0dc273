/*
 * Formats into the caller's buffer and sets Length in bytes, without promising a terminator: a
 * MaximumLength of 8 gives room for 4 characters, and "ab12" fills it with Length 8.
 */
#include "driver/core/format_counted_string.h"

NTSTATUS FormatCountedString(PUNICODE_STRING destination, PCWSTR format, ...)
{
    USHORT length = destination->Length;
    USHORT maximum = destination->MaximumLength;
    if ((length & 1) != 0 || (maximum & 1) != 0 || length > maximum || maximum > 0xFFFE ||
        (destination->Buffer == nullptr && (length != 0 || maximum != 0))) {
        return STATUS_INVALID_PARAMETER;
    }
    SIZE_T room = maximum / sizeof(WCHAR);
    va_list arguments;
    va_start(arguments, format);
    int written = _vsnwprintf(destination->Buffer, room, format, arguments);
    va_end(arguments);
    // _vsnwprintf returns a negative count when the text does not fit; Length then covers the
    // whole buffer.
    if (written < 0 || static_cast<SIZE_T>(written) > room) {
        destination->Length = maximum;
        return STATUS_BUFFER_OVERFLOW;
    }
    destination->Length = static_cast<USHORT>(written * sizeof(WCHAR));
    return STATUS_SUCCESS;
}
