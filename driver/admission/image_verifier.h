// Checks the signature block that client executables carry.
#pragma once

#include "ntkernel.h"

class ImageVerifier {
public:
    ImageVerifier();
    ~ImageVerifier();
    ImageVerifier(const ImageVerifier&) = delete;
    ImageVerifier& operator=(const ImageVerifier&) = delete;
};
