// The passphrase prompt on the console. It is read as UTF-16 and kept as
// UTF-8, so that a passphrase gives the key it gives on Linux whatever the
// console's code page.
#include "client/container/secret_prompt.h"

#include "client/container/secret_reading.h"
#include "client/error/client_error.h"
#include "client/windows/system_error.h"
#include "client/windows/system_handle.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include <windows.h>

namespace {

SystemHandle OpenConsole(const wchar_t* name)
{
    return SystemHandle(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
}

// The console's echo is off while the object lives.
class QuietConsole {
public:
    explicit QuietConsole(HANDLE input) : input_(input)
    {
        quiet_ = GetConsoleMode(input_, &saved_) && SetConsoleMode(input_, saved_ & ~ENABLE_ECHO_INPUT);
    }
    ~QuietConsole()
    {
        if (quiet_) {
            SetConsoleMode(input_, saved_);
        }
    }
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

private:
    HANDLE input_;
    DWORD saved_ = 0;
    bool quiet_ = false;
};

void Show(HANDLE output, const char* text)
{
    DWORD shown = 0;
    WriteConsoleA(output, text, static_cast<DWORD>(std::strlen(text)), &shown, nullptr);
}

// The UTF-8 of `count` typed units, refused as too long when it is longer
// than a secret may be.
SecretBytes Utf8Secret(const wchar_t* units, size_t count)
{
    if (count == 0) {
        return SecretBytes();
    }
    const std::string what = "the console";
    const auto unreadable = [&] {
        return ClientError(ClientFault::Io, "cannot read " + what + ": " + SystemErrorText(GetLastError()));
    };
    const int wide = static_cast<int>(count);
    const int length = WideCharToMultiByte(CP_UTF8, 0, units, wide, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        throw unreadable();
    }
    SecretBytes secret(MaxSecretBytes + 1);
    if (static_cast<size_t>(length) <= MaxSecretBytes &&
        WideCharToMultiByte(CP_UTF8, 0, units, wide, reinterpret_cast<char*>(secret.Data()), length, nullptr,
                            nullptr) != length) {
        throw unreadable();
    }
    return WholeSecret(std::move(secret), static_cast<size_t>(length), what);
}

} // namespace

SecretBytes PromptSecret(const char* question)
{
    const SystemHandle input = OpenConsole(L"CONIN$");
    const SystemHandle output = OpenConsole(L"CONOUT$");
    DWORD mode = 0;
    if (!input.Valid() || !output.Valid() || !GetConsoleMode(input.Get(), &mode)) {
        throw ClientError(ClientFault::Usage,
                          "no passphrase given and no console to ask on: use --key-file, --passphrase-fd or "
                          "--passphrase-env");
    }
    // The line as UTF-16, up to one unit past the limit, into wiped memory.
    // A console in line mode answers a read with at most one line.
    constexpr size_t Capacity = MaxSecretBytes + 1;
    SecretBytes typed(Capacity * sizeof(wchar_t));
    auto* units = reinterpret_cast<wchar_t*>(typed.Data());
    size_t count = 0;
    {
        const QuietConsole quiet(input.Get());
        Show(output.Get(), question);
        while (count < Capacity) {
            DWORD read = 0;
            if (!ReadConsoleW(input.Get(), units + count, static_cast<DWORD>(Capacity - count), &read, nullptr) ||
                read == 0) {
                break;
            }
            wchar_t* const start = units + count;
            wchar_t* const end = std::find(start, start + read, L'\n');
            count = static_cast<size_t>(end - units);
            if (end != start + read) {
                break;
            }
        }
    }
    Show(output.Get(), "\n");
    if (count > 0 && units[count - 1] == L'\r') {
        --count;
    }
    return Utf8Secret(units, count);
}
