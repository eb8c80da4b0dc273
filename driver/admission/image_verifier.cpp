#include "korvane_image_check.h"

#include "driver/admission/image_signature_block.h"
#include "driver/admission/signing_public_key.h"
#include "driver/core/kernel_handle.h"
#include "driver/core/object_attributes.h"
#include "driver/core/object_reference.h"
#include "driver/library_hooks/sha256_process.h"
#include "driver/processor/vector_state.h"

#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha256.h>

namespace {

constexpr SIZE_T DigestLength = 32;
// A signature that fails on its padding is tried again, up to this many
// calls in all.
constexpr ULONG VerifyAttempts = 32;

// The file's length, or 0 when the file system cannot say.
ULONGLONG QueryFileLength(HANDLE file)
{
    FILE_STANDARD_INFORMATION information{};
    IO_STATUS_BLOCK statusBlock{};
    NTSTATUS status = ZwQueryInformationFile(file, &statusBlock, &information, sizeof information,
                                             FileStandardInformation);
    return NT_SUCCESS(status) ? static_cast<ULONGLONG>(information.EndOfFile.QuadPart) : 0;
}

// Fields may lie at any offset of the view, aligned or not.
USHORT ReadUShort(const UCHAR* view, ULONG offset)
{
    USHORT value;
    RtlCopyMemory(&value, view + offset, sizeof value);
    return value;
}

ULONG ReadULong(const UCHAR* view, ULONG offset)
{
    ULONG value;
    RtlCopyMemory(&value, view + offset, sizeof value);
    return value;
}

// The three covered ranges: the signed value, the covered optional header
// bytes, and everything from the end of the headers to the signature.
VOID Digest(const UCHAR* view, ULONG peHeaders, ULONG sizeOfHeaders, ULONG signatureOffset, UCHAR* digest)
{
    using namespace ImageLayout;
    mbedtls_sha256_context hash;
    mbedtls_sha256_init(&hash);
    mbedtls_sha256_starts(&hash, 0);
    mbedtls_sha256_update(&hash, view + SignedValueOffset, sizeof(ImageSignatureBlock::SignedValue));
    mbedtls_sha256_update(&hash, view + peHeaders + CoveredOptionalHeaderOffset, CoveredOptionalHeaderLength);
    mbedtls_sha256_update(&hash, view + sizeOfHeaders, signatureOffset - sizeOfHeaders);
    mbedtls_sha256_finish(&hash, digest);
    mbedtls_sha256_free(&hash);
}

} // namespace

NTSTATUS ImageVerifier::VerifyImageFile(PUNICODE_STRING path)
{
    return VerifyImageFileWithKey(path, SigningPublicKey, SigningPublicKeyLength);
}

NTSTATUS ImageVerifier::VerifyImageFileWithKey(PUNICODE_STRING path, const UCHAR* keyText, SIZE_T keyLength)
{
    // Released in reverse: the view, the section reference and handle, the file handle.
    KernelHandle file;
    OBJECT_ATTRIBUTES fileAttributes;
    InitObjectAttributes(&fileAttributes, path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    IO_STATUS_BLOCK statusBlock{};
    NTSTATUS status = ZwCreateFile(file.Receive(), GENERIC_READ, &fileAttributes, &statusBlock, nullptr,
                                   FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE, nullptr,
                                   0);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const ULONGLONG length = QueryFileLength(file.Get());
    if (length > ImageLayout::MaximumImageLength) {
        return STATUS_FILE_TOO_LARGE;
    }

    KernelHandle section;
    OBJECT_ATTRIBUTES sectionAttributes;
    InitObjectAttributes(&sectionAttributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    status = ZwCreateSection(section.Receive(), GENERIC_READ, &sectionAttributes, nullptr, PAGE_READONLY, SEC_COMMIT,
                             file.Get());
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The view goes in system space, where the calling process can neither
    // unmap nor change it while it is read.
    ObjectReference sectionObject;
    status = sectionObject.ReferenceByHandle(section.Get(), SECTION_MAP_READ, KernelMode, *MmSectionObjectType);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PVOID view = nullptr;
    SIZE_T size = static_cast<SIZE_T>(length);
    status = MmMapViewInSystemSpace(sectionObject.Get(), &view, &size);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = CheckView(static_cast<const UCHAR*>(view), size, keyText, keyLength);
    MmUnmapViewInSystemSpace(view);
    return status;
}

// The layout checks in their order, then the digest and the signature. Every
// bound is computed in 64 bits, so no sum wraps around.
NTSTATUS ImageVerifier::CheckView(const UCHAR* view, SIZE_T size, const UCHAR* keyText, SIZE_T keyLength)
{
    using namespace ImageLayout;
    if (view == nullptr || size < MinimumViewLength || size > MaximumImageLength) {
        return STATUS_INVALID_FILE_FOR_SECTION;
    }
    if (ReadUShort(view, DosSignatureOffset) != DosSignature) {
        return STATUS_INVALID_PARAMETER_1;
    }
    ImageSignatureBlock block;
    RtlCopyMemory(&block, view + BlockOffset, sizeof block);
    if (block.BlockMarker != ImageLayout::BlockMarker) {
        return STATUS_INVALID_PARAMETER_2;
    }
    if (block.SignatureLength != ImageLayout::SignatureLength) {
        return STATUS_INVALID_PARAMETER_3;
    }
    const ULONG peHeaders = ReadULong(view, PeHeaderPointerOffset);
    if (ULONGLONG{peHeaders} + PeHeadersLength > size) {
        return STATUS_INVALID_PARAMETER_4;
    }
    const ULONG sizeOfHeaders = ReadULong(view, peHeaders + SizeOfHeadersOffset);
    if (ULONGLONG{block.SignatureOffset} + ImageLayout::SignatureLength > size ||
        block.SignatureOffset < sizeOfHeaders) {
        return STATUS_INVALID_PARAMETER_5;
    }

    // The digest of up to 1 GiB is one bulk call: one save for all of it.
    UCHAR digest[DigestLength];
    {
        SavedVectorState vectorState;
        const NTSTATUS status = vectorState.Save(Sha256VectorState());
        if (!NT_SUCCESS(status)) {
            return status;
        }
        Digest(view, peHeaders, sizeOfHeaders, block.SignatureOffset, digest);
    }

    if (!VerifySignature(keyText, keyLength, digest, sizeof digest, view + block.SignatureOffset,
                         block.SignatureLength)) {
        return STATUS_INVALID_SIGNATURE;
    }
    return STATUS_SUCCESS;
}

BOOLEAN ImageVerifier::VerifySignature(const UCHAR* keyText, SIZE_T keyLength, const UCHAR* digest, SIZE_T digestLength,
                                       const UCHAR* signature, SIZE_T signatureLength)
{
    if (keyText == nullptr || keyLength == 0 || digest == nullptr || digestLength == 0 || signature == nullptr ||
        signatureLength == 0) {
        return FALSE;
    }
    // The library reads as many digest bytes as SHA-256 makes, whatever
    // length it is told.
    if (digestLength != DigestLength) {
        return FALSE;
    }
    // The library hashes inside the verification (the encoded message and
    // its mask) through the same step as the image digest.
    SavedVectorState vectorState;
    if (!NT_SUCCESS(vectorState.Save(Sha256VectorState()))) {
        return FALSE;
    }
    mbedtls_pk_context key;
    mbedtls_pk_init(&key);
    if (mbedtls_pk_parse_public_key(&key, keyText, keyLength) != 0 || !mbedtls_pk_can_do(&key, MBEDTLS_PK_RSA)) {
        mbedtls_pk_free(&key);
        return FALSE;
    }
    mbedtls_rsa_set_padding(mbedtls_pk_rsa(key), MBEDTLS_RSA_PKCS_V21, MBEDTLS_MD_SHA256);
    int result;
    ULONG calls = 0;
    do {
        result = mbedtls_pk_verify(&key, MBEDTLS_MD_SHA256, digest, digestLength, signature, signatureLength);
        ++calls;
    } while (result == MBEDTLS_ERR_RSA_INVALID_PADDING && calls < VerifyAttempts);
    mbedtls_pk_free(&key);
    return result == 0;
}
