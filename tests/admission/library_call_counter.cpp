/*
 * Each wrapper adds one to its atomic counter and passes its arguments unchanged to the library's
 * routine, whose result it returns. The counts belong to the process, not to a test, so a test
 * that needs exact numbers resets them before its work and reads them afterwards.
 */
#include "tests/admission/library_call_counter.h"

#include <mbedtls/pk.h>

#include <atomic>

namespace {

std::atomic<unsigned> verifyCalls{0};
std::atomic<unsigned> parseCalls{0};

} // namespace

extern "C" {

// The linker binds the __real_ names to the library's routines; C linkage keeps the symbols
// spelled as --wrap expects.
int __real_mbedtls_pk_verify(mbedtls_pk_context* ctx, mbedtls_md_type_t md_alg, const unsigned char* hash,
                             size_t hash_len, const unsigned char* sig, size_t sig_len);
int __real_mbedtls_pk_parse_public_key(mbedtls_pk_context* ctx, const unsigned char* key, size_t keylen);

int __wrap_mbedtls_pk_verify(mbedtls_pk_context* ctx, mbedtls_md_type_t md_alg, const unsigned char* hash,
                             size_t hash_len, const unsigned char* sig, size_t sig_len)
{
    ++verifyCalls;
    return __real_mbedtls_pk_verify(ctx, md_alg, hash, hash_len, sig, sig_len);
}

int __wrap_mbedtls_pk_parse_public_key(mbedtls_pk_context* ctx, const unsigned char* key, size_t keylen)
{
    ++parseCalls;
    return __real_mbedtls_pk_parse_public_key(ctx, key, keylen);
}

} // extern "C"

namespace test {

unsigned SignatureVerifyCalls()
{
    return verifyCalls.load();
}

unsigned KeyParseCalls()
{
    return parseCalls.load();
}

void ResetLibraryCallCounts()
{
    verifyCalls = 0;
    parseCalls = 0;
}

} // namespace test
