// The library's internal text toolbox: bounded copies into fixed buffers, a
// checked duplicate, ASCII lower-casing, dotted IPv4 text and the ".."
// component test for names joined to a directory. Case rules are
// plain ASCII whatever the process locale; bytes 0x80..0xFF are left as
// they are. Internal: the C API over these is in strings.cpp (MSTR_*).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

// Copies src into dst (size bytes), cut to size - 1 bytes; dst is always
// terminated when size > 0. True when all of src fit. A null src copies as
// the empty text; a null dst or size 0 writes nothing and gives false.
bool CopyText(char *dst, size_t size, const char *src);

// The same for a view. The copy ends at an embedded zero byte (a C string
// cannot hold one); true when the text before it fit.
bool CopyText(char *dst, size_t size, std::string_view src);

// The same into an array, whose size the compiler supplies.
template <size_t N>
bool CopyText(char (&dst)[N], const char *src) {
    return CopyText(dst, N, src);
}
template <size_t N>
bool CopyText(char (&dst)[N], std::string_view src) {
    return CopyText(dst, N, src);
}

// A malloc'd, terminated copy of the text up to its first zero byte;
// nullptr when text is null or memory runs out. The caller frees it.
char *DupText(const char *text);
char *DupText(std::string_view text);

// s from pos on, empty when pos lies past its end. Unlike substr it never
// throws: the library is built without exceptions, and one throwing call
// links the exception runtime, with its start-up work, into every program
// that links the library statically.
constexpr std::string_view TextFrom(std::string_view s, size_t pos) {
    return pos < s.size() ? std::string_view(s.data() + pos, s.size() - pos) : std::string_view();
}

constexpr char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Lower-cases the terminated text in place (nothing for null).
void LowerAscii(char *text);

// Lower-cased copy of src into dst, with the cut rules of CopyText.
bool LowerAsciiCopy(char *dst, size_t size, std::string_view src);
template <size_t N>
bool LowerAsciiCopy(char (&dst)[N], std::string_view src) {
    return LowerAsciiCopy(dst, N, src);
}

// Dotted text ("192.0.2.1") of an IPv4 address held as its four bytes in
// network order, as in in_addr.s_addr.
constexpr size_t kIPv4TextSize = 16;
void FormatIPv4(uint32_t net_order, char (&out)[kIPv4TextSize]);
std::string DottedIPv4(uint32_t net_order);

// True when one of path's "/"-separated components is "..": such a name,
// joined to a directory, could name something outside it.
bool HasDotDotComponent(std::string_view path);

}  // namespace tw
