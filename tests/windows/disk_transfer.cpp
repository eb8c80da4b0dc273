// A test's hands on a disk device under Wine: copies bytes between a disk
// and a file, at an explicit offset, in whole sectors.
//   korvane-disk-transfer read DEVICE OFFSET LENGTH FILE
//   korvane-disk-transfer write DEVICE OFFSET FILE
// DEVICE is a Win32 device name such as \\.\KorvaneShare_0 or \\.\E:.
// Prints the Win32 error and exits 1 when a step fails.
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include <windows.h>

namespace {

int Fail(const char* step)
{
    std::printf("%s failed: error %lu\n", step, GetLastError());
    return 1;
}

// The offset goes in the request itself, not the handle's position.
OVERLAPPED At(unsigned long long offset)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const bool reading = argc == 6 && std::wcscmp(argv[1], L"read") == 0;
    const bool writing = argc == 5 && std::wcscmp(argv[1], L"write") == 0;
    if (!reading && !writing) {
        std::printf("usage: korvane-disk-transfer read DEVICE OFFSET LENGTH FILE | write DEVICE OFFSET FILE\n");
        return 2;
    }
    const unsigned long long offset = std::wcstoull(argv[3], nullptr, 0);
    const HANDLE disk = CreateFileW(argv[2], GENERIC_READ | (writing ? GENERIC_WRITE : 0),
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (disk == INVALID_HANDLE_VALUE) {
        return Fail("opening the disk");
    }
    const wchar_t* fileName = argv[reading ? 5 : 4];
    const HANDLE file = CreateFileW(fileName, reading ? GENERIC_WRITE : GENERIC_READ, 0, nullptr,
                                    reading ? CREATE_ALWAYS : OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return Fail("opening the file");
    }
    std::vector<unsigned char> bytes;
    DWORD moved = 0;
    if (reading) {
        bytes.resize(std::wcstoul(argv[4], nullptr, 0));
        OVERLAPPED at = At(offset);
        if (!ReadFile(disk, bytes.data(), static_cast<DWORD>(bytes.size()), &moved, &at) || moved != bytes.size()) {
            return Fail("reading the disk");
        }
        if (!WriteFile(file, bytes.data(), moved, &moved, nullptr)) {
            return Fail("writing the file");
        }
    } else {
        bytes.resize(GetFileSize(file, nullptr));
        if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &moved, nullptr)) {
            return Fail("reading the file");
        }
        OVERLAPPED at = At(offset);
        if (!WriteFile(disk, bytes.data(), moved, &moved, &at) || moved != bytes.size()) {
            return Fail("writing the disk");
        }
        if (!FlushFileBuffers(disk)) {
            return Fail("flushing the disk");
        }
    }
    CloseHandle(file);
    CloseHandle(disk);
    return 0;
}
