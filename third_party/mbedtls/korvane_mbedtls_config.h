/*
 * The library configuration the driver is built with: AES, SHA-256 and
 * RSASSA-PSS verification with a PEM public key, nothing else. Every
 * table is a constant, so worker threads may use AES at once without any
 * set-up, and all memory comes from the driver's two pool hooks.
 */
#ifndef KORVANE_MBEDTLS_CONFIG_H
#define KORVANE_MBEDTLS_CONFIG_H

#include <stddef.h>

/* System support */
#define MBEDTLS_HAVE_ASM
#define MBEDTLS_PLATFORM_C
#define MBEDTLS_PLATFORM_MEMORY
#define MBEDTLS_PLATFORM_CALLOC_MACRO LibraryCalloc
#define MBEDTLS_PLATFORM_FREE_MACRO LibraryFree

/* In kernel mode there is no C library's formatted output. The library's
 * only use of it, the dotted text of an object identifier, which the driver
 * never asks for, goes to a formatter that refuses. */
#if defined(KORVANE_KERNEL_MODE)
#define MBEDTLS_PLATFORM_NO_STD_FUNCTIONS
#define MBEDTLS_PLATFORM_SNPRINTF_MACRO LibraryRefusedFormat
#endif

/* AES: constant tables. The library's own AES instructions would touch
 * vector registers outside the driver's saved state, so they stay out; the
 * driver runs its own AES-NI paths over the library's key schedules. */
#define MBEDTLS_AES_C
#define MBEDTLS_AES_ROM_TABLES

/* Digest (the driver calls the 2.x names without the _ret suffix, which
 * stay available as long as deprecated functions are not removed) */
#define MBEDTLS_SHA256_C
/* The compression step is the driver's, except in the copy of sha256.c
 * that keeps the library's own step as its fallback. */
#if !defined(KORVANE_LIBRARY_SHA256_STEP)
#define MBEDTLS_SHA256_PROCESS_ALT
#endif
#define MBEDTLS_MD_C

/* Public key: PEM text of a SubjectPublicKeyInfo, RSA with PSS padding */
#define MBEDTLS_BIGNUM_C
#define MBEDTLS_OID_C
#define MBEDTLS_ASN1_PARSE_C
#define MBEDTLS_BASE64_C
#define MBEDTLS_PEM_PARSE_C
#define MBEDTLS_PK_C
#define MBEDTLS_PK_PARSE_C
#define MBEDTLS_RSA_C
#define MBEDTLS_PKCS1_V21

#ifdef __cplusplus
extern "C" {
#endif

/* Provided by the driver (driver/library_hooks/library_memory.h). */
void* LibraryCalloc(size_t count, size_t size);
void LibraryFree(void* block);
#if defined(KORVANE_KERNEL_MODE)
int LibraryRefusedFormat(char* buffer, size_t size, const char* format, ...);
#endif

#ifdef __cplusplus
}
#endif

#include "mbedtls/check_config.h"

#endif /* KORVANE_MBEDTLS_CONFIG_H */
