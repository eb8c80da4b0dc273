/*
 * Copies a container's disk to a raw image and a raw image into a container, piece by piece
 * through the container's cipher. Both directions hold one piece of plain and one of enciphered
 * bytes, so memory use does not grow with the disk. Offsets given to the cipher count from the
 * start of the disk, while file offsets add the header's dataOffset; mixing the two would garble
 * the data. The image side is read or written strictly in order, which lets it be a pipe, and the
 * container side is addressed by position.
 */
#include "client/container/offline_conversion.h"

#include "client/container/file_io.h"
#include "client/container/regular_file.h"
#include "client/container/size_text.h"
#include "client/error/client_error.h"
#include "korvane_cipher.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Pieces stay well inside the cipher's 32-bit lengths and are whole
// sectors, so that block ciphers always see whole blocks.
constexpr size_t PieceLength = 4 << 20;

// A cipher context holds key schedules: it lives on the heap only as long
// as the conversion and is wiped at the end.
struct ContextWipe {
    void operator()(CipherContext* context) const
    {
        context->Wipe();
        delete context;
    }
};
using CipherHolder = std::unique_ptr<CipherContext, ContextWipe>;

// The holder owns the context before Setup runs, so a refused key is wiped from it as well when
// the exception leaves.
CipherHolder MakeCipher(const UnlockedContainer& container)
{
    CipherHolder cipher(new CipherContext{});
    if (!cipher->Setup(container.header.cipherType, container.key.Data(), static_cast<ULONG>(container.key.Size()))) {
        throw ClientError(ClientFault::NotContainer,
                          container.path + ": the cipher refused the container's cipher type and key");
    }
    return cipher;
}

constexpr uint64_t Sector = ContainerHeader::SectorSize;

// Reads errno, so it must be called straight after the failing operation, before anything else can
// change it.
[[noreturn]] void Failed(const std::string& what, const std::string& path)
{
    throw ClientError(ClientFault::Io, "cannot " + what + " " + path + ": " + std::strerror(errno));
}

} // namespace

ImageInput OpenImageInput(const std::string& path)
{
    ImageInput input;
    // Standard input is duplicated, so the ImageInput has a descriptor of its own and descriptor 0
    // stays separate from it.
    input.file = FileDescriptor(path == "-" ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                            : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!input.file.Valid()) {
        throw ClientError(errno == ENOENT ? ClientFault::MissingFile : ClientFault::Io,
                          "cannot open " + path + ": " + std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(input.file.Get(), &status) == 0 && (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))) {
        // Seeking to the end also measures a block device, for which fstat gives no length. The
        // position must go back to 0 because the image is then read in order from where the
        // descriptor stands; the size is set only if that rewind worked.
        const off_t end = ::lseek(input.file.Get(), 0, SEEK_END);
        if (end >= 0 && ::lseek(input.file.Get(), 0, SEEK_SET) == 0) {
            input.size = static_cast<uint64_t>(end);
        }
    }
    return input;
}

void ExportImage(const UnlockedContainer& container, int image, ProgressMeter* progress)
{
    CipherHolder cipher = MakeCipher(container);
    const FileDescriptor source = OpenRegularFile(container.path, O_RDONLY, "container", ClientFault::NotContainer);
    const ContainerHeader& header = container.header;
    std::vector<uint8_t> stored(PieceLength);
    std::vector<uint8_t> plain(PieceLength);
    for (uint64_t offset = 0; offset < header.diskSize;) {
        // The last piece is cut to what is left of the disk: 10 MiB goes out as 4, 4 and 2 MiB. A
        // disk size of 0 writes nothing.
        const size_t length = static_cast<size_t>(std::min<uint64_t>(PieceLength, header.diskSize - offset));
        const long long got = ReadAt(source.Get(), stored.data(), length, header.dataOffset + offset);
        if (got < 0) {
            Failed("read", container.path);
        }
        // A short read means that the file is smaller than its header says, so the export stops
        // instead of writing an image with a made-up end.
        if (static_cast<size_t>(got) != length) {
            throw ClientError(ClientFault::NotContainer, container.path + " ends before its disk does");
        }
        cipher->Decrypt(stored.data(), static_cast<ULONG>(offset), static_cast<ULONG>(length), plain.data());
        if (!WriteOn(image, plain.data(), length)) {
            Failed("write", "the image");
        }
        offset += length;
        if (progress != nullptr) {
            progress->Update(offset);
        }
    }
}

uint64_t ImportImage(int image, const UnlockedContainer& container, int target, bool keepRest, ProgressMeter* progress)
{
    const ContainerHeader& header = container.header;
    CipherHolder cipher = MakeCipher(container);
    std::vector<uint8_t> plain(PieceLength);
    std::vector<uint8_t> stored(PieceLength);
    uint64_t offset = 0;
    while (true) {
        const long long got = ReadOn(image, plain.data(), PieceLength);
        if (got < 0) {
            Failed("read", "the image");
        }
        if (got == 0) {
            break;
        }
        const size_t length = static_cast<size_t>(got);
        // offset never exceeds diskSize, because this test passed for every earlier piece, so the
        // subtraction cannot wrap. The test comes before the piece is written, so nothing lands
        // beyond the disk, but earlier pieces are already in the container.
        if (length > header.diskSize - offset) {
            throw ClientError(ClientFault::Usage, "the image is larger than the disk of " + container.path + " (" +
                                                      DescribeSize(header.diskSize) + ")");
        }
        // Rounds up to whole sectors, which still fits the buffers because PieceLength is itself a
        // whole number of sectors.
        const size_t whole = (length + Sector - 1) / Sector * Sector;
        if (whole != length) {
            // Only the image's end is short of a sector: the rest of that
            // sector is the disk's own.
            const uint64_t last = offset + whole - Sector;
            // With 512-byte sectors, a final 1300 bytes give whole = 1536; the last sector starts
            // 1024 bytes into the piece, kept is 276, and the other 236 bytes come from the sector
            // buffer.
            const size_t kept = length - (whole - Sector);
            std::vector<uint8_t> sector(Sector, 0);
            if (keepRest) {
                if (ReadAt(target, stored.data(), Sector, header.dataOffset + last) != static_cast<long long>(Sector)) {
                    Failed("read", container.path);
                }
                // The stored sector is enciphered, so it must be deciphered before its tail can be
                // joined to the image's plain bytes; the whole sector is then enciphered anew.
                cipher->Decrypt(stored.data(), static_cast<ULONG>(last), Sector, sector.data());
            }
            std::memcpy(plain.data() + length, sector.data() + kept, Sector - kept);
        }
        cipher->Encrypt(plain.data(), static_cast<ULONG>(offset), static_cast<ULONG>(whole), stored.data());
        if (!WriteAt(target, stored.data(), whole, header.dataOffset + offset)) {
            Failed("write", container.path);
        }
        // Counts the image's bytes without the filling, so the returned total is the image's true
        // length. After a partial sector offset is no longer on a sector boundary, which is why
        // the loop must end below.
        offset += length;
        if (progress != nullptr) {
            progress->Update(offset);
        }
        if (whole != length) {
            break;
        }
    }
    // Write errors that the system reports late surface here, before the import is called done.
    if (::fsync(target) != 0) {
        Failed("write", container.path);
    }
    return offset;
}
