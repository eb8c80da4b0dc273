// A Win32 handle on one of the driver's devices: the control device or a
// disk, opened through its link in the \\.\ name space.
#pragma once

#include <cstdint>
#include <string>

#include "client/windows/system_handle.h"

#include <windows.h>

class DriverDevice {
public:
    // The control device, for mounting.
    DWORD OpenControl();
    // The disk device of `slot`, for reading its state and unmounting it.
    DWORD OpenDisk(uint32_t slot);
    void Close() { handle_.Close(); }

    // A METHOD_BUFFERED control request; the Win32 error, 0 on success.
    // `returned` receives the bytes of output.
    DWORD Control(DWORD code, const void* input, DWORD inputLength, void* output, DWORD outputLength,
                  DWORD* returned = nullptr) const;

private:
    DWORD Open(const std::wstring& link, DWORD access);
    SystemHandle handle_;
};

// The slot whose link `target` names ("\??\KorvaneShare_3" or the same with
// a backslash after it, as a drive letter's link or a junction holds it),
// or -1.
int SlotOfLinkTarget(const std::wstring& target);
