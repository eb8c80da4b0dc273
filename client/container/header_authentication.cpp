/*
 * Derives a MAC key from the disk key and a fixed label, then authenticates the encoded header
 * with it. Sealing and checking both go through HeaderMac, so they cover the same bytes.
 */
#include "client/container/header_authentication.h"

#include "client/container/host_crypto.h"
#include "client/container/key_derivation.h"

#include <cstring>

namespace {

constexpr char AuthenticationLabel[] = "korvane header authentication v2";

} // namespace

std::array<uint8_t, 32> HeaderMac(const ContainerHeader& header, const SecretBytes& diskKey)
{
    Sha256Digest macKey = HmacSha256(diskKey.Data(), diskKey.Size(),
                                     reinterpret_cast<const uint8_t*>(AuthenticationLabel),
                                     std::strlen(AuthenticationLabel));
    const ContainerHeader::Copy copy = header.EncodeCopy();
    // The length stops at MacAt, so the stored code is not part of its own input.
    const Sha256Digest mac = HmacSha256(macKey.data(), macKey.size(), copy.data(), ContainerHeader::MacAt);
    WipeBytes(macKey.data(), macKey.size());
    return mac;
}

void SealHeader(ContainerHeader& header, const SecretBytes& diskKey)
{
    // The check value must be set first, because HeaderMac encodes the header as it stands;
    // setting it afterwards would leave a code over the old value.
    header.keyCheck = KeyCheckValue(diskKey);
    header.mac = HeaderMac(header, diskKey);
}

bool HeaderAuthentic(const ContainerHeader& header, const SecretBytes& diskKey)
{
    const std::array<uint8_t, 32> mac = HeaderMac(header, diskKey);
    return SameBytes(mac.data(), header.mac.data(), mac.size());
}
