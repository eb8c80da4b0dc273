// What makes a format 2 header trustworthy: an HMAC-SHA256 over every byte
// of a copy before the code, under a key of its own derived from the disk
// key. Only a holder of the disk key can make a header that passes, so a
// cipher, size, offset or slot changed by hand is refused before the disk is
// served.
#pragma once

#include "client/container/container_header.h"
#include "client/container/secret_bytes.h"

#include <array>
#include <cstdint>

std::array<uint8_t, 32> HeaderMac(const ContainerHeader& header, const SecretBytes& diskKey);

// Sets the key check value and the code: the header as it is to be stored.
void SealHeader(ContainerHeader& header, const SecretBytes& diskKey);

bool HeaderAuthentic(const ContainerHeader& header, const SecretBytes& diskKey);
