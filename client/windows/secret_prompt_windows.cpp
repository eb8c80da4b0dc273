// The passphrase prompt on the console. It is read as UTF-16 and kept as
// UTF-8, so that a passphrase gives the key it gives on Linux whatever the
// console's code page.
#include "client/container/secret_prompt.h"

#include "client/container/secret_reading.h"
#include "client/error/client_error.h"
#include "client/windows/system_handle.h"

#include <cstring>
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
    // One UTF-16 unit at a time, up to the line's end, into wiped memory.
    SecretBytes typed((MaxSecretBytes + 1) * sizeof(wchar_t));
    auto* units = reinterpret_cast<wchar_t*>(typed.Data());
    size_t count = 0;
    {
        const QuietConsole quiet(input.Get());
        Show(output.Get(), question);
        for (; count <= MaxSecretBytes; ++count) {
            DWORD read = 0;
            if (!ReadConsoleW(input.Get(), units + count, 1, &read, nullptr) || read == 0 || units[count] == L'\n') {
                break;
            }
        }
    }
    Show(output.Get(), "\n");
    if (count > 0 && units[count - 1] == L'\r') {
        --count;
    }
    SecretBytes secret(MaxSecretBytes + 1);
    const int length = count == 0 ? 0
                                  : WideCharToMultiByte(CP_UTF8, 0, units, static_cast<int>(count),
                                                        reinterpret_cast<char*>(secret.Data()),
                                                        static_cast<int>(secret.Size()), nullptr, nullptr);
    return WholeSecret(std::move(secret), static_cast<size_t>(length), "the passphrase");
}
