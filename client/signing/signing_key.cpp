#include "client/signing/signing_key.h"

#include <cstdio>

#include <openssl/pem.h>

SigningKey LoadSigningKey(const std::string& path, std::string& refusal)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        refusal = "cannot open the key file " + path;
        return nullptr;
    }
    SigningKey key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    if (!key) {
        refusal = path + " holds no private key in PEM form";
        return nullptr;
    }
    if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key.get()) != 4096) {
        refusal = path + " is not an RSA-4096 key; the driver checks 512-byte RSA signatures";
        return nullptr;
    }
    return key;
}
