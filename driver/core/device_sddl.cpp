/*
 * Reads a device security string from left to right into a fixed array of access-allowed entries.
 * ParseDeviceSddl checks the "D:P" prefix and calls ReadEntry until the text ends; SddlReader
 * keeps the position and the name lookups translate two-letter codes. Anything unexpected rejects
 * the whole string, so a caller never gets a partial list.
 */
#include "driver/core/device_sddl.h"

namespace {

struct TwoLetterName {
    WCHAR First;
    WCHAR Second;
};

// A cursor over text it does not own. It goes by the counted length, so no terminating zero is
// needed. A failed Take or TakeName leaves the position unchanged, while TakeSeparators may
// already have consumed some.
class SddlReader {
public:
    explicit SddlReader(PCUNICODE_STRING text) : next_(text->Buffer), end_(text->Buffer + text->Length / sizeof(WCHAR))
    {
    }

    BOOLEAN AtEnd() const { return next_ == end_; }

    BOOLEAN Take(WCHAR character)
    {
        if (AtEnd() || *next_ != character) {
            return FALSE;
        }
        ++next_;
        return TRUE;
    }

    BOOLEAN TakeName(TwoLetterName& name)
    {
        if (end_ - next_ < 2) {
            return FALSE;
        }
        name = {next_[0], next_[1]};
        next_ += 2;
        return TRUE;
    }

    BOOLEAN TakeSeparators(ULONG count)
    {
        for (ULONG i = 0; i < count; ++i) {
            if (!Take(';')) {
                return FALSE;
            }
        }
        return TRUE;
    }

    BOOLEAN PeekSeparator() const { return !AtEnd() && *next_ == ';'; }

private:
    const WCHAR* next_;
    const WCHAR* end_;
};

BOOLEAN Is(const TwoLetterName& name, char first, char second)
{
    return name.First == WCHAR(first) && name.Second == WCHAR(second);
}

BOOLEAN RightOf(const TwoLetterName& name, ACCESS_MASK& right)
{
    if (Is(name, 'G', 'A')) {
        right = GENERIC_ALL;
    } else if (Is(name, 'G', 'R')) {
        right = GENERIC_READ;
    } else if (Is(name, 'G', 'W')) {
        right = GENERIC_WRITE;
    } else if (Is(name, 'G', 'X')) {
        right = GENERIC_EXECUTE;
    } else {
        return FALSE;
    }
    return TRUE;
}

BOOLEAN TrusteeOf(const TwoLetterName& name, SddlTrustee& trustee)
{
    if (Is(name, 'S', 'Y')) {
        trustee = SddlTrustee::LocalSystem;
    } else if (Is(name, 'B', 'A')) {
        trustee = SddlTrustee::Administrators;
    } else if (Is(name, 'B', 'U')) {
        trustee = SddlTrustee::Users;
    } else if (Is(name, 'W', 'D')) {
        trustee = SddlTrustee::Everyone;
    } else {
        return FALSE;
    }
    return TRUE;
}

// "(A;;rights;;;trustee)"
BOOLEAN ReadEntry(SddlReader& reader, SddlAllowedEntry& entry)
{
    TwoLetterName name;
    if (!reader.Take('(') || !reader.Take('A') || !reader.TakeSeparators(2)) {
        return FALSE;
    }
    entry.Rights = 0;
    // Rights stand side by side without separators: "GRGW" gives GENERIC_READ | GENERIC_WRITE. At
    // least one is required, because an empty field makes TakeName read ";;", which RightOf
    // refuses. Text that ends early fails in TakeName, so the loop always stops.
    do {
        ACCESS_MASK right = 0;
        if (!reader.TakeName(name) || !RightOf(name, right)) {
            return FALSE;
        }
        entry.Rights |= right;
    } while (!reader.PeekSeparator());
    // The order of these calls is the order of the text, and each runs only if the one before
    // succeeded.
    return reader.TakeSeparators(3) && reader.TakeName(name) && TrusteeOf(name, entry.Trustee) && reader.Take(')');
}

} // namespace

NTSTATUS ParseDeviceSddl(PCUNICODE_STRING text, DeviceSddl& parsed)
{
    parsed.EntryCount = 0;
    if (text == nullptr || text->Buffer == nullptr || text->Length % sizeof(WCHAR) != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    SddlReader reader(text);
    // "D:P" alone is valid and gives zero entries.
    if (!reader.Take('D') || !reader.Take(':') || !reader.Take('P')) {
        return STATUS_INVALID_PARAMETER;
    }
    while (!reader.AtEnd()) {
        // The count is tested first, so a ninth entry is refused before it could be written past
        // the array.
        if (parsed.EntryCount == SddlMaximumEntries || !ReadEntry(reader, parsed.Entries[parsed.EntryCount])) {
            parsed.EntryCount = 0;
            return STATUS_INVALID_PARAMETER;
        }
        ++parsed.EntryCount;
    }
    return STATUS_SUCCESS;
}
