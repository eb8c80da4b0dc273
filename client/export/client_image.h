// The executable image that the exporting client process runs as: a small
// PE32 console image whose only purpose is to carry the signature block
// the driver admits its caller by. Its code is never run; the emulated
// process stands for the client program.
#pragma once

#include "client/signing/image_bytes.h"

#include <string>

// The unsigned image, the same bytes on every call.
ImageBytes UnsignedClientImage();

// The name it has beside the korvane command and inside the machine.
inline constexpr const char* ClientImageName = "korvane-client.exe";
