#include "client/container/key_wrap.h"

#include "client/container/container_error.h"

#include <memory>

#include <openssl/evp.h>

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext WrapContext(const SecretBytes& wrappingKey, bool wrap)
{
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context || wrappingKey.Size() != KeyWrapKeyLength) {
        return CipherContext(nullptr, &EVP_CIPHER_CTX_free);
    }
    EVP_CIPHER_CTX_set_flags(context.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    if (EVP_CipherInit_ex(context.get(), EVP_aes_256_wrap_pad(), nullptr, wrappingKey.Data(), nullptr, wrap ? 1 : 0) !=
        1) {
        return CipherContext(nullptr, &EVP_CIPHER_CTX_free);
    }
    return context;
}

} // namespace

void WrapKey(const SecretBytes& wrappingKey, const SecretBytes& key, uint8_t* wrapped)
{
    const CipherContext context = WrapContext(wrappingKey, true);
    int length = 0;
    if (!context || EVP_CipherUpdate(context.get(), wrapped, &length, key.Data(), static_cast<int>(key.Size())) != 1 ||
        static_cast<size_t>(length) != WrappedKeyLength(key.Size())) {
        throw ContainerError(ContainerFault::Io, "the key wrap failed");
    }
}

SecretBytes UnwrapKey(const SecretBytes& wrappingKey, const uint8_t* wrapped, size_t length)
{
    const CipherContext context = WrapContext(wrappingKey, false);
    // The unwrapped bytes include the padding up to the 8-byte block.
    SecretBytes key(WrappedKeyLength(length) - 8);
    int got = 0;
    if (!context ||
        EVP_CipherUpdate(context.get(), key.Data(), &got, wrapped, static_cast<int>(WrappedKeyLength(length))) != 1 ||
        static_cast<size_t>(got) != length) {
        return {};
    }
    key.Shrink(length);
    return key;
}
