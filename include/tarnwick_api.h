/*
 * Tarnwick: which symbols the shared library exports.
 *
 * The library is compiled with hidden visibility, so its C++ internals stay
 * private to it; every public header wraps its declarations in
 * TW_API_BEGIN / TW_API_END, which makes exactly the C API visible to
 * programs and loaded modules.
 */
#ifndef TARNWICK_API_H
#define TARNWICK_API_H

#if defined(__GNUC__)
#define TW_API_BEGIN _Pragma("GCC visibility push(default)")
#define TW_API_END _Pragma("GCC visibility pop")
#else
#define TW_API_BEGIN
#define TW_API_END
#endif

#endif
