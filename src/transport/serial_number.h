// The form of a camera's serial number: two capital letters, a date (and in the long
// form a time) and a tail, printable throughout.
#pragma once

#include <cstddef>

namespace kov::transport {

// The length of the serial number at `text` (which may hold up to 31 characters
// without a terminator), or 0 when it has not the form.
size_t ValidateSn(const char* text) noexcept;

}  // namespace kov::transport
