// The public key client images are signed against: PEM text of an RSA-4096
// SubjectPublicKeyInfo, 799 characters and a terminating NUL. The build
// takes it from the PEM file its KORVANE_SIGNING_PUBLIC_KEY setting names.
#pragma once

#include "ntkernel.h"

constexpr SIZE_T SigningPublicKeyLength = 800;
extern const UCHAR SigningPublicKey[SigningPublicKeyLength];
