// Takes the address of every listed stand-in. The simulator links with
// --no-undefined and without the real libraries, so a listed function that it does
// not define fails the build here.
#include <hidapi/hidapi.h>
#include <libusb-1.0/libusb.h>

#include "kovsim/standins.h"

namespace kovsim {

#define KOVSIM_ADDRESS(name) reinterpret_cast<const void*>(&(name)),
extern const void* const kStandins[];
const void* const kStandins[] = {KOVSIM_LIBUSB_FUNCTIONS(KOVSIM_ADDRESS) KOVSIM_HIDAPI_FUNCTIONS(KOVSIM_ADDRESS)};
#undef KOVSIM_ADDRESS

}  // namespace kovsim
