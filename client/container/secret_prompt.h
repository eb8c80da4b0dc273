// Asking for a passphrase where the user types it, with the echo off: the
// terminal on Linux, the console on Windows.
#pragma once

#include "client/container/secret_bytes.h"

// The line typed after `question`, without its line end. Throws
// ClientError (Usage) when there is nowhere to ask.
SecretBytes PromptSecret(const char* question);
