/*
 * Reads and writes whole host files in binary mode, replacing old contents and throwing on
 * failure.
 */
#include "tests/support/host_files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace test {

void WriteHostFile(const std::filesystem::path& path, const Bytes& contents)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
    // Covers a failed open too, since that already puts the stream in a failed state.
    if (!file) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

Bytes ReadHostFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened throws, whereas an empty one yields an empty vector.
    if (!file) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace test
