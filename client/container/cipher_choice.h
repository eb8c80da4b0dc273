// The cipher names the commands take, and what they mean to the driver.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct CipherChoice {
    uint32_t type;
    uint32_t keyLength;
};

struct NamedCipher {
    const char* name;
    CipherChoice choice;
};

// Every name, the default first, as create and import list them.
std::span<const NamedCipher> CipherNames();
// "aes256, aes192, ... or none", for help and messages.
std::string CipherNameList();
// The entry of `name`, or nullptr.
const NamedCipher* FindCipher(const std::string& name);

// Throws ClientError (Usage) for an unknown name.
CipherChoice ChooseCipher(const std::string& name);
