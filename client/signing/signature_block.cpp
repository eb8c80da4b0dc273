/*
 * Computes a SHA-256 digest over chosen parts of a PE image and stores an RSA-PSS signature of it
 * inside the same image. CoveredDigest finds the parts through offsets held in the image and
 * hashes the signed value, a stretch of the optional header, then everything from the end of the
 * headers to the signature. Sign writes those fields first, calls CoveredDigest and puts the
 * signature at the given offset.
 */
#include "client/signing/signature_block.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace SignatureBlock {
namespace {

struct ContextRelease {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

struct HashRelease {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

std::optional<Digest> CoveredDigest(const ImageBytes& image)
{
    if (image.size() < PeHeaderPointerOffset + 4) {
        return std::nullopt;
    }
    // Kept in 64 bits, so that adding to a value near 0xFFFFFFFF cannot wrap round and pass the
    // bounds check.
    const uint64_t peHeaders = GetU32(image, PeHeaderPointerOffset);
    if (peHeaders + SizeOfHeadersOffset + 4 > image.size()) {
        return std::nullopt;
    }
    const uint64_t sizeOfHeaders = GetU32(image, peHeaders + SizeOfHeadersOffset);
    const uint64_t signatureOffset = GetU32(image, SignatureOffsetOffset);
    // The lower bound keeps the unsigned length below from wrapping; when both are equal, the body
    // is empty.
    if (signatureOffset < sizeOfHeaders || signatureOffset > image.size()) {
        return std::nullopt;
    }
    std::unique_ptr<EVP_MD_CTX, HashRelease> hash(EVP_MD_CTX_new());
    Digest digest;
    if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) <= 0 ||
        EVP_DigestUpdate(hash.get(), image.data() + SignedValueOffset, 4) <= 0 ||
        EVP_DigestUpdate(hash.get(), image.data() + peHeaders + CoveredOptionalHeaderOffset,
                         CoveredOptionalHeaderLength) <= 0 ||
        EVP_DigestUpdate(hash.get(), image.data() + sizeOfHeaders, signatureOffset - sizeOfHeaders) <= 0 ||
        EVP_DigestFinal_ex(hash.get(), digest.data(), nullptr) <= 0) {
        return std::nullopt;
    }
    return digest;
}

// When this returns false, the image may already hold the new fields and have grown.
bool Sign(ImageBytes& image, EVP_PKEY* key, uint32_t signatureOffset, uint32_t signedValue, int saltLength)
{
    if (image.size() < PeHeaderPointerOffset + 4) {
        return false;
    }
    PutU32(image, MarkerOffset, Marker);
    PutU32(image, SignatureOffsetOffset, signatureOffset);
    PutU32(image, SignatureLengthOffset, SignatureLength);
    PutU32(image, SignedValueOffset, signedValue);
    if (image.size() < uint64_t{signatureOffset} + SignatureLength) {
        image.resize(uint64_t{signatureOffset} + SignatureLength, 0);
    }
    const std::optional<Digest> digest = CoveredDigest(image);
    if (!digest) {
        return false;
    }
    std::unique_ptr<EVP_PKEY_CTX, ContextRelease> context(EVP_PKEY_CTX_new(key, nullptr));
    // Goes in as the space available and comes back as the bytes written, so a key that makes
    // shorter signatures fails the last check.
    size_t length = SignatureLength;
    if (!context || EVP_PKEY_sign_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PSS_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(context.get(), saltLength) <= 0 ||
        EVP_PKEY_sign(context.get(), image.data() + signatureOffset, &length, digest->data(), digest->size()) <= 0) {
        return false;
    }
    return length == SignatureLength;
}

} // namespace SignatureBlock
