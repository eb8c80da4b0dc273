#include "client/windows/driver_device.h"

#include "korvane_interface.h"

DWORD DriverDevice::Open(const std::wstring& link, DWORD access)
{
    handle_.Close();
    // An NT link "\??\Name" is "\\.\Name" to Win32.
    const std::wstring name = L"\\\\.\\" + link.substr(4);
    handle_ = SystemHandle(
        CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    return handle_.Valid() ? 0 : GetLastError();
}

DWORD DriverDevice::OpenControl()
{
    return Open(KORVANE_CONTROL_LINK_NAME, GENERIC_READ);
}

DWORD DriverDevice::OpenDisk(uint32_t slot)
{
    return Open(KORVANE_DISK_LINK_PREFIX + std::to_wstring(slot), GENERIC_READ);
}

DWORD DriverDevice::Control(DWORD code, const void* input, DWORD inputLength, void* output, DWORD outputLength,
                            DWORD* returned) const
{
    DWORD bytes = 0;
    const BOOL done = DeviceIoControl(handle_.Get(), code, const_cast<void*>(input), inputLength, output, outputLength,
                                      &bytes, nullptr);
    if (returned != nullptr) {
        *returned = done ? bytes : 0;
    }
    return done ? 0 : GetLastError();
}

int SlotOfLinkTarget(const std::wstring& target)
{
    const std::wstring prefix = KORVANE_DISK_LINK_PREFIX;
    std::wstring rest = target;
    if (!rest.empty() && rest.back() == L'\\') {
        rest.pop_back();
    }
    if (rest.size() != prefix.size() + 1 || _wcsnicmp(rest.c_str(), prefix.c_str(), prefix.size()) != 0) {
        return -1;
    }
    // Only '0' to '9': a link anyone may define can end in a digit of
    // another script, which the C runtime's iswdigit also takes.
    const wchar_t digit = rest.back();
    if (digit < L'0' || digit > L'9' || static_cast<ULONG>(digit - L'0') >= DiskSlotCount) {
        return -1;
    }
    return digit - L'0';
}
