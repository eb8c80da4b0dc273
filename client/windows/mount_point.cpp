#include "client/windows/mount_point.h"

#include "client/error/client_error.h"
#include "client/windows/driver_device.h"
#include "client/windows/system_handle.h"
#include "client/windows/wide_text.h"

#include <cctype>
#include <cstring>
#include <vector>

#include <windows.h>

#include <winioctl.h>

namespace {

// The start of a mount-point reparse buffer, before its path characters.
struct MountPointReparseHead {
    ULONG ReparseTag;
    USHORT ReparseDataLength;
    USHORT Reserved;
    USHORT SubstituteNameOffset;
    USHORT SubstituteNameLength;
    USHORT PrintNameOffset;
    USHORT PrintNameLength;
};

constexpr ULONG MountPointTag = 0xA0000003;

// Where a drive letter's link leads, or empty.
std::wstring LinkTarget(const std::wstring& letter)
{
    std::vector<wchar_t> target(1024);
    const DWORD length = QueryDosDeviceW(letter.c_str(), target.data(), static_cast<DWORD>(target.size()));
    return length == 0 ? std::wstring() : std::wstring(target.data());
}

// Where a directory's junction leads, or empty.
std::wstring JunctionTarget(const std::string& directory)
{
    const SystemHandle handle(CreateFileW(WideText(directory).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                          nullptr));
    if (!handle.Valid()) {
        return {};
    }
    std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD returned = 0;
    const BOOL read = DeviceIoControl(handle.Get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                                      static_cast<DWORD>(buffer.size()), &returned, nullptr);
    MountPointReparseHead head{};
    if (!read || returned < sizeof head) {
        return {};
    }
    std::memcpy(&head, buffer.data(), sizeof head);
    const size_t start = sizeof head + head.SubstituteNameOffset;
    if (head.ReparseTag != MountPointTag || start + head.SubstituteNameLength > returned) {
        return {};
    }
    std::wstring name(head.SubstituteNameLength / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), buffer.data() + start, name.size() * sizeof(wchar_t));
    return name;
}

} // namespace

std::wstring NtPathOf(const std::string& path)
{
    const std::wstring given = WideText(path);
    const DWORD length = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    const DWORD written = length == 0 ? 0 : GetFullPathNameW(given.c_str(), length, full.data(), nullptr);
    if (written == 0 || written >= length) {
        throw ClientError(ClientFault::Usage, "\"" + path + "\" is no path of a file or directory");
    }
    full.resize(written);
    // A share's path \\server\share\... is \??\UNC\server\share\... to NT.
    if (full.rfind(L"\\\\", 0) == 0) {
        return L"\\??\\UNC\\" + full.substr(2);
    }
    return L"\\??\\" + full;
}

bool IsDriveLetter(const std::string& operand)
{
    return operand.size() == 2 && std::isalpha(static_cast<unsigned char>(operand[0])) && operand[1] == ':';
}

std::wstring MountPointPath(const std::string& operand)
{
    if (IsDriveLetter(operand)) {
        return L"\\??\\" + std::wstring(1, static_cast<wchar_t>(std::toupper(operand[0]))) + L":";
    }
    return NtPathOf(operand);
}

int SlotOfMountPoint(const std::string& operand)
{
    return SlotOfLinkTarget(IsDriveLetter(operand) ? LinkTarget(WideText(operand)) : JunctionTarget(operand));
}

SlotLetters DriveLettersBySlot()
{
    SlotLetters letters;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string name = std::string(1, letter) + ":";
        const int slot = SlotOfLinkTarget(LinkTarget(WideText(name)));
        if (slot >= 0 && static_cast<ULONG>(slot) < DiskSlotCount) {
            std::string& shown = letters[static_cast<size_t>(slot)];
            shown += (shown.empty() ? "" : " ") + name;
        }
    }
    return letters;
}
