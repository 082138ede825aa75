// Texts of the call lines: an application may pass null where a text belongs.
#pragma once

namespace kov::api {

// The text itself, or "(null)" in its place.
constexpr const char* Printable(const char* text) { return text != nullptr ? text : "(null)"; }

}  // namespace kov::api
