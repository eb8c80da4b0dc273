// The driver's own device I/O control codes: device type 0x8000,
// FILE_READ_ACCESS, METHOD_BUFFERED.
#pragma once

#include "ntkernel.h"

constexpr ULONG IOCTL_SHARE_PROBE = 0x80004400;
constexpr ULONG IOCTL_SHARE_MOUNT = 0x80004404;
constexpr ULONG IOCTL_SHARE_UNMOUNT = 0x80004408;
constexpr ULONG IOCTL_SHARE_CHECK_MEDIA = 0x8000440C;
constexpr ULONG IOCTL_SHARE_SET_AUTO_UNMOUNT = 0x80004410;
// Internal device control, which only kernel-mode code can send: unmount the
// slot only while it still holds the mount with the serial in the input.
constexpr ULONG IOCTL_SHARE_UNMOUNT_SERIAL = 0x80004418;
