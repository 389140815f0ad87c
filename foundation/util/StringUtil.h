// C-string helpers. Every string returned here is allocated with new[] and
// released by the caller with delete[]; the functions return null instead of failing.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A copy including the terminating zero; null for a null argument.
char* DuplicateString(const char* psz);

// An uninitialised buffer of strlen(psz) + 1 bytes; null for a null argument.
char* AllocStringOfSameSize(const char* psz);

// A terminated copy of at most uMax characters of psz (up to its first zero);
// null when that copy would be empty or psz is null.
char* DuplicateStringN(const char* psz, uint32_t uMax);

// Re-entrant tokenizer. With psz null it continues from *ppRest. Skips leading
// delimiters, writes a zero over the delimiter that ends the token and points
// *ppRest after it (or at the terminating zero). Returns null when no token is
// left, leaving *ppRest unchanged.
char* NextToken(char* psz, const char* pszDelimiters, char** ppRest);

// The first occurrence of the nNeedle bytes of pNeedle in the n bytes at p
// (zeros included), or null; an empty needle is found at p.
const char* FindBytes(const char* p, size_t n, const char* pNeedle, size_t nNeedle);
