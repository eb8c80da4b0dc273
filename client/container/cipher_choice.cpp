#include "client/container/cipher_choice.h"

#include "client/container/container_error.h"
#include "driver/cipher/cipher_type.h"

CipherChoice ChooseCipher(const std::string& name)
{
    if (name == "aes256") {
        return {CipherTypeAes, 32};
    }
    if (name == "aes192") {
        return {CipherTypeAes, 24};
    }
    if (name == "aes128") {
        return {CipherTypeAes, 16};
    }
    if (name == "sm4") {
        return {CipherTypeSm4, 16};
    }
    // The byte stream takes keys of any length; 32 bytes match AES-256.
    if (name == "stream") {
        return {CipherTypeStream, 32};
    }
    if (name == "none") {
        return {CipherTypeNone, 0};
    }
    throw ContainerError(ContainerFault::Usage,
                         "unknown cipher \"" + name + "\": use aes256, aes192, aes128, sm4, stream or none");
}
