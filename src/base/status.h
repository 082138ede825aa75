// Status codes returned by every operation, in the HRESULT layout of the public header.
#pragma once

#include <cstdint>

namespace kov {

using Status = int32_t;

inline constexpr Status kOk = 0;
// Passes Succeeded, so a caller that cares whether anything changed compares with kOk instead.
inline constexpr Status kFalse = 1;  // success without change, logged "sfalse"
// The literal does not fit a signed 32-bit integer; the cast keeps its bits and makes it negative,
// here -2147467263. Failed relies on that sign.
inline constexpr Status kNotImplemented = static_cast<Status>(0x80004001);
inline constexpr Status kNoInterface = static_cast<Status>(0x80004002);
inline constexpr Status kPointer = static_cast<Status>(0x80004003);
inline constexpr Status kFail = static_cast<Status>(0x80004005);
inline constexpr Status kUnexpected = static_cast<Status>(0x8000FFFF);
// Codes of the form 0x8007xxxx carry a Win32 error number in the low half: 0x57 is 87, invalid
// parameter.
inline constexpr Status kInvalidArg = static_cast<Status>(0x80070057);
inline constexpr Status kOutOfMemory = static_cast<Status>(0x8007000E);
inline constexpr Status kAccessDenied = static_cast<Status>(0x80070005);
inline constexpr Status kBadFormat = static_cast<Status>(0x8007000B);
inline constexpr Status kBadData = static_cast<Status>(0x80070017);
inline constexpr Status kNotFound = static_cast<Status>(0x80070002);
inline constexpr Status kDeviceFailure = static_cast<Status>(0x8007001F);
inline constexpr Status kBusy = static_cast<Status>(0x800700AA);
inline constexpr Status kTimeout = static_cast<Status>(0x8001011F);
inline constexpr Status kPending = static_cast<Status>(0x8000000A);
inline constexpr Status kCancelled = static_cast<Status>(0x800704C7);
inline constexpr Status kWrongThread = static_cast<Status>(0x8001010E);

// The top bit alone decides, so kPending and kTimeout count as failures too.
constexpr bool Failed(Status s) { return s < 0; }
constexpr bool Succeeded(Status s) { return s >= 0; }

}  // namespace kov
