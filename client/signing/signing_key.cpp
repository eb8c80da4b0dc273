/*
 * Loads a PEM private key and passes it on only if it is RSA of 4096 bits. Each try opens the file
 * afresh and lets OpenSSL call GivePassphrase, which prompts at most once and records the outcome
 * in KeyPassphrase. After a failed decode LoadSigningKey reads that record to choose the refusal;
 * only a passphrase that was typed but did not unlock the key leads to another try.
 */
#include "client/signing/signing_key.h"

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ui.h>
#include <unistd.h>

namespace {

constexpr int PassphraseTries = 3;

// The passphrase of an encrypted key, asked for once per reading of the file
// however often the decoder calls back, and only on a terminal.
struct KeyPassphrase {
    const char* question;
    char typed[1024] = {};
    // Stays -1 until a prompt succeeds, which keeps an empty passphrase (0) apart from none at
    // all.
    int length = -1;
    bool asked = false;
    bool noTerminal = false;

    // The object lives for one try, so each typed passphrase is wiped before the next prompt.
    ~KeyPassphrase() { OPENSSL_cleanse(typed, sizeof typed); }
};

bool HaveTerminal()
{
    // /dev/tty is the controlling terminal, so redirected standard input does not matter here.
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        return false;
    }
    ::close(tty);
    return true;
}

int GivePassphrase(char* buffer, int size, int, void* data)
{
    KeyPassphrase& passphrase = *static_cast<KeyPassphrase*>(data);
    if (!passphrase.asked) {
        passphrase.asked = true;
        passphrase.noTerminal = !HaveTerminal();
        if (!passphrase.noTerminal &&
            EVP_read_pw_string(passphrase.typed, sizeof passphrase.typed, passphrase.question, 0) == 0) {
            passphrase.length = static_cast<int>(std::strlen(passphrase.typed));
        }
    }
    if (passphrase.length < 0 || passphrase.length > size) {
        return -1;
    }
    std::memcpy(buffer, passphrase.typed, static_cast<size_t>(passphrase.length));
    return passphrase.length;
}

} // namespace

SigningKey LoadSigningKey(const std::string& path, std::string& refusal)
{
    const std::string question = "Passphrase for " + path + ": ";
    const std::string again = "Wrong passphrase; try again: ";
    for (int attempt = 1; attempt <= PassphraseTries; ++attempt) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) {
            refusal = "cannot open the key file " + path;
            return nullptr;
        }
        KeyPassphrase passphrase{attempt == 1 ? question.c_str() : again.c_str()};
        SigningKey key(PEM_read_PrivateKey(file, nullptr, GivePassphrase, &passphrase));
        std::fclose(file);
        // A failed decode leaves entries in OpenSSL's error queue, where a later caller could
        // mistake them for its own.
        ERR_clear_error();
        if (key) {
            if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key.get()) != 4096) {
                refusal = path + " is not an RSA-4096 key; the driver checks 512-byte RSA signatures";
                return nullptr;
            }
            return key;
        }
        // A callback that never ran means the decoder met no encrypted key, so asking again cannot
        // help.
        if (!passphrase.asked) {
            refusal = path + " holds no private key in PEM form";
            return nullptr;
        }
        if (passphrase.noTerminal) {
            refusal = path +
                      " is an encrypted key and there is no terminal to ask for its passphrase (run on a "
                      "terminal, or give a key decrypted with openssl pkey)";
            return nullptr;
        }
        if (passphrase.length < 0) {
            refusal = "no passphrase was typed for " + path;
            return nullptr;
        }
    }
    refusal = "wrong passphrase for " + path + " (" + std::to_string(PassphraseTries) + " tries)";
    return nullptr;
}
