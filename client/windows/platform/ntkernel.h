// The platform header of the Windows client: what the driver's shared
// headers (korvane_interface.h, korvane_cipher.h) take from NT, from the
// user-mode headers of Windows. The client only declares driver types it
// never uses, so they stay incomplete here.
#pragma once

#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <cstddef>

#define NT_TEXT(text) L##text

typedef struct _DRIVER_OBJECT* PDRIVER_OBJECT;
