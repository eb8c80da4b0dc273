#include "client/container/file_start.h"

#include "client/windows/system_error.h"
#include "client/windows/system_handle.h"
#include "client/windows/wide_text.h"

#include <algorithm>

#include <windows.h>

size_t ReadFileStart(const std::string& path, const std::string& what, ClientFault notRegular, uint8_t* bytes,
                     size_t length, uint64_t* fileSize)
{
    // Others may go on reading and writing: a mounted container stays
    // readable for info.
    const SystemHandle file(CreateFileW(WideText(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        const DWORD error = GetLastError();
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        throw ClientError(missing ? ClientFault::MissingFile : ClientFault::Io,
                          "cannot open " + what + " " + path + ": " + SystemErrorText(error));
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(file.Get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.Get(), &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw ClientError(notRegular, what + " " + path + " is not a regular file");
    }
    size_t done = 0;
    while (done < length) {
        DWORD moved = 0;
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(length - done, 1u << 30));
        if (!ReadFile(file.Get(), bytes + done, piece, &moved, nullptr)) {
            throw ClientError(ClientFault::Io,
                              "cannot read " + what + " " + path + ": " + SystemErrorText(GetLastError()));
        }
        if (moved == 0) {
            break;
        }
        done += moved;
    }
    if (fileSize != nullptr) {
        *fileSize = (uint64_t(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    }
    return done;
}
