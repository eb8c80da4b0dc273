#include "client/container/header_authentication.h"

#include "client/container/key_derivation.h"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace {

constexpr char AuthenticationLabel[] = "korvane header authentication v2";

std::array<uint8_t, 32> Hmac(const uint8_t* key, size_t keyLength, const uint8_t* bytes, size_t length)
{
    std::array<uint8_t, 32> value{};
    unsigned int valueLength = value.size();
    HMAC(EVP_sha256(), key, static_cast<int>(keyLength), bytes, length, value.data(), &valueLength);
    return value;
}

} // namespace

std::array<uint8_t, 32> HeaderMac(const ContainerHeader& header, const SecretBytes& diskKey)
{
    std::array<uint8_t, 32> macKey = Hmac(diskKey.Data(), diskKey.Size(),
                                          reinterpret_cast<const uint8_t*>(AuthenticationLabel),
                                          std::strlen(AuthenticationLabel));
    const ContainerHeader::Copy copy = header.EncodeCopy();
    const std::array<uint8_t, 32> mac = Hmac(macKey.data(), macKey.size(), copy.data(), ContainerHeader::MacAt);
    OPENSSL_cleanse(macKey.data(), macKey.size());
    return mac;
}

void SealHeader(ContainerHeader& header, const SecretBytes& diskKey)
{
    header.keyCheck = KeyCheckValue(diskKey);
    header.mac = HeaderMac(header, diskKey);
}

bool HeaderAuthentic(const ContainerHeader& header, const SecretBytes& diskKey)
{
    const std::array<uint8_t, 32> mac = HeaderMac(header, diskKey);
    return CRYPTO_memcmp(mac.data(), header.mac.data(), mac.size()) == 0;
}
