// The driver's check of the signature block that client executables carry
// (see driver/admission/image_signature_block.h) against the public key
// built into the driver, for its users outside the driver too (korvane
// verify and its benchmark). It holds no state of the driver's.
#pragma once

#include "ntkernel.h"

class ImageVerifier {
public:
    ImageVerifier() = default;
    ImageVerifier(const ImageVerifier&) = delete;
    ImageVerifier& operator=(const ImageVerifier&) = delete;

    // 0 when the file named by the NT path `path` carries a valid block;
    // otherwise the status of the first step that failed. PASSIVE_LEVEL.
    NTSTATUS VerifyImageFile(PUNICODE_STRING path);
    // The same check against another key: `keyText` is PEM text whose
    // terminating NUL `keyLength` counts.
    NTSTATUS VerifyImageFileWithKey(PUNICODE_STRING path, const UCHAR* keyText, SIZE_T keyLength);
    // Whether `signature` is an RSASSA-PSS signature with SHA-256 (as hash and
    // as MGF1 hash, any salt length) over the SHA-256 digest `digest`, by
    // the RSA key in `keyText`. False for any null pointer or zero length.
    BOOLEAN VerifySignature(const UCHAR* keyText, SIZE_T keyLength, const UCHAR* digest, SIZE_T digestLength,
                            const UCHAR* signature, SIZE_T signatureLength);

private:
    NTSTATUS CheckView(const UCHAR* view, SIZE_T size, const UCHAR* keyText, SIZE_T keyLength);
};
