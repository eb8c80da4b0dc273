// The two copies of a format 2 header, both inside the first 4096 bytes of
// the container where the data never reaches: the driver still finds the
// magic at offset 0, and a damaged first copy leaves the second to read.
#pragma once

#include "client/container/container_header.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The header in the first `length` bytes of a container: the first copy (a
// format 1 block or a format 2 copy) when it is sound, else a sound second
// copy, marked as such with the first's problem. Throws ClientError
// (NotContainer) with the first copy's problem when neither is.
ContainerHeader DecodeHeaderCopies(const uint8_t* start, size_t length, const std::string& path);

// Stores a format 2 header in both copies of the open container `fd`: the
// second copy first, then the first, each made durable before the next is
// touched. So an interruption at any point leaves one whole copy holding
// either the header before or the header after, and the reader takes the
// first unless it is damaged. Throws ClientError (Io).
void WriteHeaderCopies(int fd, const ContainerHeader& header, const std::string& path);
