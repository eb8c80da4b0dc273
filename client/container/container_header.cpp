#include "client/container/container_header.h"

#include "client/container/cipher_choice.h"
#include "client/container/container_error.h"
#include "client/container/host_crypto.h"
#include "client/container/key_derivation.h"
#include "korvane_interface.h"

#include <cstring>

namespace {

constexpr size_t VersionAt = 4;
constexpr size_t CipherAt = 8;
constexpr size_t KeyLengthAt = 12;
constexpr size_t DiskSizeAt = 16;
constexpr size_t DataOffsetAt = 24;
constexpr size_t KdfAt = 32;
constexpr size_t SecretAt = 36;
constexpr size_t KdfTimeAt = 40;
constexpr size_t KdfMemoryAt = 44;
constexpr size_t KdfParallelismAt = 48;
constexpr size_t SaltAt = 56;
constexpr size_t KeyCheckAt = 88;
// SHA-256 of every byte before it, so that a damaged header is told apart
// from a wrong key.
constexpr size_t DigestAt = 480;

void Put32(ContainerHeader::Block& block, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        block[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void Put64(ContainerHeader::Block& block, size_t at, uint64_t value)
{
    Put32(block, at, static_cast<uint32_t>(value));
    Put32(block, at + 4, static_cast<uint32_t>(value >> 32));
}

uint32_t Get32(const ContainerHeader::Block& block, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | block[at + i];
    }
    return value;
}

uint64_t Get64(const ContainerHeader::Block& block, size_t at)
{
    return Get32(block, at) | (uint64_t(Get32(block, at + 4)) << 32);
}

Sha256Digest Digest(const ContainerHeader::Block& block)
{
    return Sha256(block.data(), DigestAt);
}

bool KeyLengthFits(uint32_t cipherType, uint32_t keyLength)
{
    switch (cipherType) {
    case CipherTypeNone:
        return keyLength == 0;
    case CipherTypeStream:
        return keyLength >= 1 && keyLength <= MountKeyBytes;
    case CipherTypeAes:
    case CipherTypeAesAlternate:
        return keyLength == 16 || keyLength == 24 || keyLength == 32;
    case CipherTypeSm4:
        return keyLength == 16;
    default:
        return false;
    }
}

} // namespace

ContainerHeader::Block ContainerHeader::Encode() const
{
    Block block{};
    Put32(block, 0, ContainerMagic);
    Put32(block, VersionAt, version);
    Put32(block, CipherAt, cipherType);
    Put32(block, KeyLengthAt, keyLength);
    Put64(block, DiskSizeAt, diskSize);
    Put64(block, DataOffsetAt, dataOffset);
    Put32(block, KdfAt, kdf);
    Put32(block, SecretAt, static_cast<uint32_t>(secret));
    Put32(block, KdfTimeAt, kdfTime);
    Put32(block, KdfMemoryAt, kdfMemoryKiB);
    Put32(block, KdfParallelismAt, kdfParallelism);
    std::memcpy(block.data() + SaltAt, salt.data(), salt.size());
    std::memcpy(block.data() + KeyCheckAt, keyCheck.data(), keyCheck.size());
    const Sha256Digest digest = Digest(block);
    std::memcpy(block.data() + DigestAt, digest.data(), digest.size());
    return block;
}

ContainerHeader ContainerHeader::Decode(const Block& block, const std::string& path)
{
    auto refuse = [&](const std::string& why) {
        throw ContainerError(ContainerFault::NotContainer, path + " is not a usable container: " + why);
    };
    if (Get32(block, 0) != ContainerMagic) {
        refuse("it does not start with the container magic");
    }
    const Sha256Digest digest = Digest(block);
    if (!SameBytes(digest.data(), block.data() + DigestAt, digest.size())) {
        refuse("its header is damaged (the header digest does not match)");
    }
    ContainerHeader header;
    header.version = Get32(block, VersionAt);
    if (header.version != FormatVersion) {
        refuse("its format version " + std::to_string(header.version) + " is not known to this program");
    }
    header.cipherType = Get32(block, CipherAt);
    header.keyLength = Get32(block, KeyLengthAt);
    header.diskSize = Get64(block, DiskSizeAt);
    header.dataOffset = Get64(block, DataOffsetAt);
    header.kdf = Get32(block, KdfAt);
    header.secret = static_cast<SecretKind>(Get32(block, SecretAt));
    header.kdfTime = Get32(block, KdfTimeAt);
    header.kdfMemoryKiB = Get32(block, KdfMemoryAt);
    header.kdfParallelism = Get32(block, KdfParallelismAt);
    std::memcpy(header.salt.data(), block.data() + SaltAt, header.salt.size());
    std::memcpy(header.keyCheck.data(), block.data() + KeyCheckAt, header.keyCheck.size());

    if (!KeyLengthFits(header.cipherType, header.keyLength)) {
        refuse("cipher type " + std::to_string(header.cipherType) + " with a " + std::to_string(header.keyLength) +
               "-byte key");
    }
    if (header.diskSize == 0 || header.diskSize % SectorSize != 0) {
        refuse("its disk size is not a positive number of 512-byte sectors");
    }
    if (header.dataOffset < Size || header.dataOffset % SectorSize != 0 ||
        header.dataOffset > UINT64_MAX - header.diskSize) {
        refuse("its data offset is not sector-aligned after the header");
    }
    const bool encrypted = header.cipherType != CipherTypeNone;
    const bool secretKnown = header.secret == SecretKind::Passphrase || header.secret == SecretKind::KeyFile;
    if (encrypted != (header.kdf == KdfArgon2id) || encrypted != secretKnown ||
        (!encrypted && header.secret != SecretKind::None)) {
        refuse("its key derivation does not match its cipher");
    }
    if (encrypted) {
        const std::string problem = KdfCostProblem({header.kdfTime, header.kdfMemoryKiB, header.kdfParallelism});
        if (!problem.empty()) {
            refuse("its key derivation costs are beyond this program's limits (" + problem + ")");
        }
    }
    return header;
}

std::string CipherName(uint32_t cipherType, uint32_t keyLength)
{
    const uint32_t type = cipherType == CipherTypeAesAlternate ? uint32_t(CipherTypeAes) : cipherType;
    // A byte-stream key of another length is still the byte stream.
    const NamedCipher* sameType = nullptr;
    for (const NamedCipher& named : CipherNames()) {
        if (named.choice.type == type && named.choice.keyLength == keyLength) {
            return named.name;
        }
        if (named.choice.type == type && sameType == nullptr) {
            sameType = &named;
        }
    }
    return sameType != nullptr && type != CipherTypeAes ? sameType->name : "type " + std::to_string(cipherType);
}
