// A private RSA key read from a PEM file, for signing images.
#pragma once

#include <memory>
#include <string>

#include <openssl/evp.h>

struct KeyRelease {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using SigningKey = std::unique_ptr<EVP_PKEY, KeyRelease>;

// The key in `path`, an encrypted one unlocked with a passphrase asked for
// on the terminal (three tries); null with a reason in `refusal` when the
// file holds no private key, when an encrypted one cannot be unlocked, or
// for a key other than the RSA-4096 key whose 512-byte signatures the driver
// checks.
SigningKey LoadSigningKey(const std::string& path, std::string& refusal);
