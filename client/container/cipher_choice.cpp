#include "client/container/cipher_choice.h"

#include "client/error/client_error.h"
#include "korvane_cipher.h"

namespace {

// The byte stream takes keys of any length; 32 bytes match AES-256.
constexpr NamedCipher Names[] = {
    {"aes256", {CipherTypeAes, CipherAes256KeyLength}},    {"aes192", {CipherTypeAes, CipherAes192KeyLength}},
    {"aes128", {CipherTypeAes, CipherAes128KeyLength}},    {"sm4", {CipherTypeSm4, CipherSm4KeyLength}},
    {"stream", {CipherTypeStream, CipherAes256KeyLength}}, {"none", {CipherTypeNone, 0}},
};

} // namespace

std::span<const NamedCipher> CipherNames()
{
    return Names;
}

std::string CipherNameList()
{
    std::string list;
    for (size_t i = 0; i < std::size(Names); ++i) {
        // With the six names this gives "aes256, aes192, aes128, sm4, stream or none".
        list += (i == 0 ? "" : i + 1 == std::size(Names) ? " or " : ", ");
        list += Names[i].name;
    }
    return list;
}

// The match is exact, so "AES256" is not found. The pointer leads into the constant table and
// stays valid as long as the program runs.
const NamedCipher* FindCipher(const std::string& name)
{
    for (const NamedCipher& named : Names) {
        if (name == named.name) {
            return &named;
        }
    }
    return nullptr;
}

CipherChoice ChooseCipher(const std::string& name)
{
    const NamedCipher* named = FindCipher(name);
    if (named == nullptr) {
        throw ClientError(ClientFault::Usage, "unknown cipher \"" + name + "\": use " + CipherNameList());
    }
    return named->choice;
}
