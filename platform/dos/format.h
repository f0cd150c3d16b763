// The console driver's own printf for the conversions the utility uses: cursor moves and
// numbers are most of a session's output, and stdio costs many times the bytes it writes.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace dos {

// As vsnprintf: writes what `format` makes into `out`, as far as `room` goes (no terminating
// zero), and gives the whole length. A format that asks for more than %d %i %u %x %X %c %s and
// %%, with the flags - and 0 (0 on numbers only), a width of up to four digits and the lengths
// hh h l ll z, gives -1, `args` then partly used: the caller formats it some other way.
int format_into(char* out, size_t room, const char* format, va_list args);

}  // namespace dos
