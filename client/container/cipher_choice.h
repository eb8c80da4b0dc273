// The cipher names the commands take, and what they mean to the driver.
#pragma once

#include <cstdint>
#include <string>

struct CipherChoice {
    uint32_t type;
    uint32_t keyLength;
};

// Throws ContainerError (Usage) for an unknown name.
CipherChoice ChooseCipher(const std::string& name);
