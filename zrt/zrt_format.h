// Marks a printf-like function for the compiler's checks, with the C99
// conversions (%zu, %lld) on both platforms: mingw-w64 builds use its C99
// printf (__USE_MINGW_ANSI_STDIO), whose format kind is gnu_printf.
#pragma once

#ifdef __MINGW32__
#define ZRT_PRINTF_FORMAT(fmt, first) __attribute__((format(gnu_printf, fmt, first)))
#else
#define ZRT_PRINTF_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))
#endif
