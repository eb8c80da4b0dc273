/*
 * Turns a ContainerHeader into the stored bytes of either format and back, and judges the fields
 * on the way in. Encode and EncodeCopy start from a zeroed buffer, put fields at fixed offsets and
 * add the digest last, because it covers what was written before it. Decode goes the other way in
 * a strict order: magic, version, digest, then the values, with format 2 slots left to
 * DecodeSlots. The authentication code is only carried here, not computed, so a caller must have
 * set mac before calling EncodeCopy.
 */
#include "client/container/container_header.h"

#include "client/container/cipher_choice.h"
#include "client/container/host_crypto.h"
#include "client/container/key_derivation.h"
#include "client/container/key_wrap.h"
#include "client/error/client_error.h"
#include "korvane_interface.h"

#include <algorithm>
#include <cstring>

namespace {

// Byte offsets shared by the writers and Decode, so moving one makes existing containers
// unreadable. The 32-byte salt at 56 ends exactly where the key check starts, at 88; bytes 52 to
// 55 belong to no field and are written as zero.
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

// A format 2 copy: the block above without its key derivation fields, the
// slots, the authentication code, then the digest of all of it.
constexpr size_t SlotsAt = 512;
// Eight slots of 128 bytes from offset 512 end at 1536, which is exactly MacAt. Inside a slot the
// 72 wrapped bytes at 56 end at 128, so neither the slot count nor the wrapped size can grow
// without moving what follows.
constexpr size_t SlotSize = 128;
constexpr size_t SlotKdfAt = 4;
constexpr size_t SlotTimeAt = 8;
constexpr size_t SlotMemoryAt = 12;
constexpr size_t SlotParallelismAt = 16;
constexpr size_t SlotWrappedLengthAt = 20;
constexpr size_t SlotSaltAt = 24;
constexpr size_t SlotWrappedAt = 56;
constexpr size_t CopyDigestAt = ContainerHeader::MacAt + 32;

// Shifting out the low byte first gives the same file on a host of either byte order: 0x01020304
// is stored as 04 03 02 01.
void Put32(uint8_t* bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void Put64(uint8_t* bytes, size_t at, uint64_t value)
{
    Put32(bytes, at, static_cast<uint32_t>(value));
    Put32(bytes, at + 4, static_cast<uint32_t>(value >> 32));
}

uint32_t Get32(const uint8_t* bytes, size_t at)
{
    uint32_t value = 0;
    // Starts at the highest byte, so that each shift makes room for the next lower one and the
    // first stored byte ends up lowest.
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | bytes[at + i];
    }
    return value;
}

uint64_t Get64(const uint8_t* bytes, size_t at)
{
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return Get32(bytes, at) | (uint64_t(Get32(bytes, at + 4)) << 32);
}

Sha256Digest Digest(const uint8_t* bytes, size_t length)
{
    return Sha256(bytes, length);
}

// The fields both formats share.
void PutCommon(const ContainerHeader& header, uint8_t* bytes)
{
    Put32(bytes, 0, ContainerMagic);
    Put32(bytes, VersionAt, header.version);
    Put32(bytes, CipherAt, header.cipherType);
    Put32(bytes, KeyLengthAt, header.keyLength);
    Put64(bytes, DiskSizeAt, header.diskSize);
    Put64(bytes, DataOffsetAt, header.dataOffset);
    std::memcpy(bytes + KeyCheckAt, header.keyCheck.data(), header.keyCheck.size());
}

void PutSlot(const KeySlot& slot, uint8_t* bytes)
{
    // A free slot writes nothing and relies on the caller's buffer being zeroed; the zero in its
    // first field is what reads back as SecretKind::None.
    if (!slot.InUse()) {
        return;
    }
    Put32(bytes, 0, static_cast<uint32_t>(slot.secret));
    Put32(bytes, SlotKdfAt, ContainerHeader::KdfArgon2id);
    Put32(bytes, SlotTimeAt, slot.cost.time);
    Put32(bytes, SlotMemoryAt, slot.cost.memoryKiB);
    Put32(bytes, SlotParallelismAt, slot.cost.parallelism);
    Put32(bytes, SlotWrappedLengthAt, slot.wrappedLength);
    std::memcpy(bytes + SlotSaltAt, slot.salt.data(), slot.salt.size());
    std::memcpy(bytes + SlotWrappedAt, slot.wrapped.data(), slot.wrapped.size());
}

// An unencrypted disk must state a key length of 0, and an unknown cipher type fits no length at
// all, so this check also rejects unknown ciphers for Decode.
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

// A slot's fields, each checked as a v1 header's key derivation is.
template <typename Refuse>
void DecodeSlots(const uint8_t* bytes, ContainerHeader& header, bool encrypted, Refuse refuse)
{
    // EncodeCopy leaves these bytes zero, so a value here means the header mixes the two formats.
    if (header.kdf != 0 || header.secret != SecretKind::None) {
        refuse("its key derivation fields are set beside its key slots");
    }
    for (size_t i = 0; i < header.slots.size(); ++i) {
        const uint8_t* stored = bytes + SlotsAt + i * SlotSize;
        KeySlot& slot = header.slots[i];
        // The enum has a fixed underlying type, so any stored number can be held here; values that
        // are no known kind are refused below.
        slot.secret = static_cast<SecretKind>(Get32(stored, 0));
        if (slot.secret == SecretKind::None) {
            continue;
        }
        const std::string name = "key slot " + std::to_string(i);
        if (!encrypted || (slot.secret != SecretKind::Passphrase && slot.secret != SecretKind::KeyFile) ||
            Get32(stored, SlotKdfAt) != ContainerHeader::KdfArgon2id) {
            refuse(name + " does not match the cipher");
        }
        slot.cost = {Get32(stored, SlotTimeAt), Get32(stored, SlotMemoryAt), Get32(stored, SlotParallelismAt)};
        const std::string problem = KdfCostProblem(slot.cost);
        // Checked while decoding, so that excessive costs are refused before a derivation is
        // attempted with them.
        if (!problem.empty()) {
            refuse(name + " asks for key derivation costs beyond this program's limits (" + problem + ")");
        }
        slot.wrappedLength = Get32(stored, SlotWrappedLengthAt);
        // The key length was checked against the cipher before this call, so one expected wrapped
        // length follows from it and a slot cannot claim another.
        if (slot.wrappedLength != WrappedKeyLength(header.keyLength)) {
            refuse(name + " does not hold a key of the cipher's length");
        }
        std::memcpy(slot.salt.data(), stored + SlotSaltAt, slot.salt.size());
        std::memcpy(slot.wrapped.data(), stored + SlotWrappedAt, slot.wrapped.size());
    }
}

} // namespace

bool ContainerHeader::Takes(SecretKind kind) const
{
    // Format 1 has one secret to compare. In format 2 one matching slot is enough, so a container
    // with a passphrase slot and a key file slot takes both kinds.
    if (!HasSlots()) {
        return secret == kind;
    }
    return std::any_of(slots.begin(), slots.end(), [&](const KeySlot& slot) { return slot.secret == kind; });
}

int ContainerHeader::SlotsInUse() const
{
    return static_cast<int>(
        std::count_if(slots.begin(), slots.end(), [](const KeySlot& slot) { return slot.InUse(); }));
}

ContainerHeader::Block ContainerHeader::Encode() const
{
    Block block{};
    PutCommon(*this, block.data());
    Put32(block.data(), KdfAt, kdf);
    Put32(block.data(), SecretAt, static_cast<uint32_t>(secret));
    Put32(block.data(), KdfTimeAt, kdfTime);
    Put32(block.data(), KdfMemoryAt, kdfMemoryKiB);
    Put32(block.data(), KdfParallelismAt, kdfParallelism);
    std::memcpy(block.data() + SaltAt, salt.data(), salt.size());
    // Must follow every field above: the digest covers bytes 0 to 479 and fills the last 32 of the
    // block.
    const Sha256Digest digest = Digest(block.data(), DigestAt);
    std::memcpy(block.data() + DigestAt, digest.data(), digest.size());
    return block;
}

ContainerHeader::Copy ContainerHeader::EncodeCopy() const
{
    Copy copy{};
    PutCommon(*this, copy.data());
    for (size_t i = 0; i < slots.size(); ++i) {
        PutSlot(slots[i], copy.data() + SlotsAt + i * SlotSize);
    }
    // The code goes in before the digest, which covers it too: 1536 bytes of content plus 32 of
    // code make the 1568 digested bytes. Changing mac afterwards needs a new encoding.
    std::memcpy(copy.data() + MacAt, mac.data(), mac.size());
    const Sha256Digest digest = Digest(copy.data(), CopyDigestAt);
    std::memcpy(copy.data() + CopyDigestAt, digest.data(), digest.size());
    return copy;
}

ContainerHeader ContainerHeader::Decode(const uint8_t* bytes, size_t length, const std::string& path)
{
    // Always throws, so the code after a call to it can rely on the refused condition being false.
    auto refuse = [&](const std::string& why) {
        throw ClientError(ClientFault::NotContainer, path + " is not a usable container: " + why);
    };
    // The length is tested first, which keeps the reads of the fixed fields below inside the
    // buffer.
    if (length < Size || Get32(bytes, 0) != ContainerMagic) {
        refuse("it does not start with the container magic");
    }
    ContainerHeader header;
    header.version = Get32(bytes, VersionAt);
    // The version has to be settled before the digest, because it decides where the digest lies
    // and how much it covers.
    if (header.version != DerivedKeyVersion && header.version != FormatVersion) {
        refuse("its format version " + std::to_string(header.version) + " is not known to this program");
    }
    const size_t digestAt = header.HasSlots() ? CopyDigestAt : DigestAt;
    // Format 1 needs 512 bytes and format 2 needs 1600, so a format 2 header given only its first
    // block stops here.
    if (length < digestAt + 32) {
        refuse("its header is cut short");
    }
    const Sha256Digest digest = Digest(bytes, digestAt);
    if (!SameBytes(digest.data(), bytes + digestAt, digest.size())) {
        refuse("its header is damaged (the header digest does not match)");
    }
    // A matching digest shows that the bytes are as they were written, not that the values make
    // sense together, so each group is still checked below.
    header.cipherType = Get32(bytes, CipherAt);
    header.keyLength = Get32(bytes, KeyLengthAt);
    header.diskSize = Get64(bytes, DiskSizeAt);
    header.dataOffset = Get64(bytes, DataOffsetAt);
    header.kdf = Get32(bytes, KdfAt);
    header.secret = static_cast<SecretKind>(Get32(bytes, SecretAt));
    header.kdfTime = Get32(bytes, KdfTimeAt);
    header.kdfMemoryKiB = Get32(bytes, KdfMemoryAt);
    header.kdfParallelism = Get32(bytes, KdfParallelismAt);
    std::memcpy(header.salt.data(), bytes + SaltAt, header.salt.size());
    std::memcpy(header.keyCheck.data(), bytes + KeyCheckAt, header.keyCheck.size());

    if (!KeyLengthFits(header.cipherType, header.keyLength)) {
        refuse("cipher type " + std::to_string(header.cipherType) + " with a " + std::to_string(header.keyLength) +
               "-byte key");
    }
    if (header.diskSize == 0 || header.diskSize % SectorSize != 0) {
        refuse("its disk size is not a positive number of 512-byte sectors");
    }
    const uint64_t headerEnd = header.HasSlots() ? CopiesEnd : Size;
    // The data may start at 512 at the earliest in format 1 and at 4096 in format 2. The last test
    // subtracts instead of adding, so that it cannot wrap itself; past it, offset plus size fits
    // in 64 bits.
    if (header.dataOffset < headerEnd || header.dataOffset % SectorSize != 0 ||
        header.dataOffset > UINT64_MAX - header.diskSize) {
        refuse("its data offset is not sector-aligned after the header");
    }
    const bool encrypted = header.cipherType != CipherTypeNone;
    if (header.HasSlots()) {
        DecodeSlots(bytes, header, encrypted, refuse);
        std::memcpy(header.mac.data(), bytes + MacAt, header.mac.size());
        return header;
    }
    const bool secretKnown = header.secret == SecretKind::Passphrase || header.secret == SecretKind::KeyFile;
    // Encryption, Argon2id and a known secret kind must come together. The last clause catches an
    // unencrypted header with an unknown kind, which the second would let through because both of
    // its sides are false.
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

std::string DiskSizeProblem(uint64_t diskSize, uint64_t dataOffset)
{
    if (diskSize == 0 || diskSize % ContainerHeader::SectorSize != 0) {
        return "the disk size must be a positive number of 512-byte sectors";
    }
    // File offsets are signed 64-bit numbers: the data must end below 2^63.
    constexpr uint64_t LargestFileEnd = static_cast<uint64_t>(INT64_MAX);
    // The subtraction keeps a huge size from wrapping, but needs an offset no larger than the
    // limit. With an offset of 4096 the message gives 9223372036854771200, the room left rounded
    // down to a whole sector.
    if (diskSize > LargestFileEnd - dataOffset) {
        return "the disk size is too large: a container file holds at most " +
               std::to_string((LargestFileEnd - dataOffset) & ~uint64_t{511}) + " bytes of disk";
    }
    return {};
}

std::string CipherName(uint32_t cipherType, uint32_t keyLength)
{
    // Both AES types share one set of names, so the alternate is looked up as plain AES.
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
    // AES is kept out of this fallback because its names tell key lengths apart; an AES length
    // without a name is shown by its type number, as is an unknown type.
    return sameType != nullptr && type != CipherTypeAes ? sameType->name : "type " + std::to_string(cipherType);
}
