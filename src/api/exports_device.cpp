// The exports of the device itself: its settings texts and name, calibration and
// the defect-pixel table, device memory, pipes, serial port, IO lines and LEDs, the
// guide port, raw vendor requests, and the accessories and lens behind a handle.
#include <cstdlib>

#include "api/exports_forward.h"

using namespace kov;

namespace {

// The option code that switches the camera's own image processing.
constexpr unsigned kOptionIsp = 0x5F;

// Action bits that Kovalinder_rwc_Flash does not pass on.
constexpr unsigned kFlashReservedActions = 0xFD000000;

// An LED flashing faster than this is slowed to it, in ms.
constexpr unsigned short kMinLedPeriod = 500;
constexpr unsigned short kLedFlashing = 2;

Status RwcFlash(KovalinderHandle h, unsigned action, unsigned address, unsigned length, void* buffer, bool checked,
                const char* tag) {
  return api::ForwardLogged(KOV_CALL_LINE("%s: %p, 0x%08x, 0x%08x, %u, %p", tag, h, action, address, length, buffer), h,
                            [&](ICam& cam) {
                              if (checked && (action & kFlashReservedActions) != 0) return kInvalidArg;
                              return cam.rwc_Flash(action, address, length, buffer);
                            });
}

// The list that ReadDefect hands out: a 32-bit count, then at the next 8-byte
// boundary that many pointers to tables, each its own allocation.
constexpr size_t kDefectTablesOffset = 8;

}  // namespace

extern "C" {

// ---- Name and settings ----

KOVALINDER_API KovalinderStatus Kovalinder_set_Name(KovalinderHandle h, const char* name) {
  return api::ForwardLogged(KOV_CALL_LINE("%s: %p, %s", "Api_set_Name", h, name), h,
                            [&](ICam& cam) { return cam.set_Name("name", name, 0); });
}
KOVALINDER_API KovalinderStatus Kovalinder_query_Name(KovalinderHandle h, char name[64]) {
  return KOV_FORWARD(h, query_Name, "name", name, 0);
}
KOVALINDER_API KovalinderStatus DllIspEnable(KovalinderHandle h, int value) {
  return KOV_FORWARD(h, put_Option, kOptionIsp, value);
}
KOVALINDER_API KovalinderStatus Kovalinder_Load(KovalinderHandle h, const char* text) {
  return KOV_FORWARD_LOGGED("%s: %p, %s", "Api_Load", h, Load, text);
}
KOVALINDER_API KovalinderStatus Kovalinder_export_Cfg(KovalinderHandle h, const char* path) {
  return KOV_FORWARD_LOGGED("%s: %p, %s", "Api_export_Cfg", h, export_Cfg, path);
}

// ---- Calibration and defects ----

KOVALINDER_API KovalinderStatus Kovalinder_FfcOnce(KovalinderHandle h) {
  return KOV_FORWARD_LOGGED("%s: %p", "Api_FfcOnce", h, FfcOnce);
}
KOVALINDER_API KovalinderStatus Kovalinder_FfcOnePush(KovalinderHandle h) { return Kovalinder_FfcOnce(h); }
KOVALINDER_API KovalinderStatus Kovalinder_DfcOnce(KovalinderHandle h) {
  return KOV_FORWARD_LOGGED("%s: %p", "Api_DfcOnce", h, DfcOnce);
}
KOVALINDER_API KovalinderStatus Kovalinder_DfcOnePush(KovalinderHandle h) { return Kovalinder_DfcOnce(h); }
KOVALINDER_API KovalinderStatus Kovalinder_FpncOnce(KovalinderHandle h) {
  return KOV_FORWARD_LOGGED("%s: %p", "Api_FpncOnce", h, FpncOnce);
}
KOVALINDER_API KovalinderStatus Kovalinder_FfcExport(KovalinderHandle h, const char* path) {
  return KOV_FORWARD(h, FfcExport, path);
}
KOVALINDER_API KovalinderStatus Kovalinder_FfcImport(KovalinderHandle h, const char* path) {
  return KOV_FORWARD_LOGGED("%s: %p, %s", "Api_FfcImport", h, FfcImport, path);
}
KOVALINDER_API KovalinderStatus Kovalinder_DfcExport(KovalinderHandle h, const char* path) {
  return KOV_FORWARD(h, DfcExport, path);
}
KOVALINDER_API KovalinderStatus Kovalinder_DfcImport(KovalinderHandle h, const char* path) {
  return KOV_FORWARD_LOGGED("%s: %p, %s", "Api_DfcImport", h, DfcImport, path);
}
KOVALINDER_API KovalinderStatus Kovalinder_FpncExport(KovalinderHandle h, const char* path) {
  return KOV_FORWARD(h, FpncExport, path);
}
KOVALINDER_API KovalinderStatus Kovalinder_FpncImport(KovalinderHandle h, const char* path) {
  return KOV_FORWARD_LOGGED("%s: %p, %s", "Api_FpncImport", h, FpncImport, path);
}
KOVALINDER_API KovalinderStatus DllResetDefect(KovalinderHandle h) { return KOV_FORWARD(h, reset_Defect); }
KOVALINDER_API KovalinderStatus ExtReadDefect(KovalinderHandle h, void** list) {
  return api::Forward(h, [&](ICam& cam) { return list ? cam.ReadDefect(list) : kInvalidArg; });
}
KOVALINDER_API KovalinderStatus ExtWriteDefect(KovalinderHandle h, void* table, unsigned length) {
  return KOV_FORWARD_LOGGED("%s: %p, %p, %u", "ExtWriteDefect", h, WrDefect, table, length);
}
// The list and its tables come from malloc. Every counted table is released, however
// many there are.
KOVALINDER_API void ExtFreeDefect(void* list) {
  api::Export([&] {
    if (list == nullptr) return;
    uint32_t count = 0;
    std::memcpy(&count, list, sizeof count);
    auto* tables = reinterpret_cast<void**>(static_cast<char*>(list) + kDefectTablesOffset);
    for (uint32_t i = 0; i < count; ++i) std::free(tables[i]);
    std::free(list);
  });
}

// ---- Device memory, pipes, lines and raw requests ----

KOVALINDER_API KovalinderStatus Kovalinder_read_EEPROM(KovalinderHandle h, unsigned address, unsigned char* buffer,
                                                       unsigned length) {
  return KOV_FORWARD_LOGGED("%s: %p, 0x%08x, %p, %u", "Api_read_EEPROM", h, read_EEPROM, address, buffer, length);
}
KOVALINDER_API KovalinderStatus Kovalinder_write_EEPROM(KovalinderHandle h, unsigned address,
                                                        const unsigned char* buffer, unsigned length) {
  return KOV_FORWARD_LOGGED("%s: %p, 0x%04x, %p, %u", "Api_write_EEPROM", h, write_EEPROM, address, buffer, length);
}
KOVALINDER_API KovalinderStatus DllRdEEPROM(KovalinderHandle h, unsigned offset, unsigned char* buffer,
                                            unsigned length) {
  return KOV_FORWARD(h, RdEEPROM, offset, buffer, length);
}
KOVALINDER_API KovalinderStatus DllWrEEPROM(KovalinderHandle h, unsigned offset, const unsigned char* buffer,
                                            unsigned length) {
  return KOV_FORWARD(h, WrEEPROM, offset, buffer, length);
}
KOVALINDER_API KovalinderStatus Kovalinder_rwc_Flash(KovalinderHandle h, unsigned action, unsigned address,
                                                     unsigned length, void* buffer) {
  return RwcFlash(h, action, address, length, buffer, true, "Api_rwc_Flash");
}
KOVALINDER_API KovalinderStatus DllRwcFlash(KovalinderHandle h, unsigned action, unsigned address, unsigned length,
                                            void* buffer) {
  return RwcFlash(h, action, address, length, buffer, false, "DllRwcFlash");
}
KOVALINDER_API KovalinderStatus Kovalinder_read_Pipe(KovalinderHandle h, unsigned pipe, void* buffer, unsigned length) {
  return KOV_FORWARD(h, read_Pipe, pipe, buffer, length);
}
KOVALINDER_API KovalinderStatus Kovalinder_write_Pipe(KovalinderHandle h, unsigned pipe, const void* buffer,
                                                      unsigned length) {
  return KOV_FORWARD_LOGGED("%s: %p, %u, %p, %u", "Api_write_Pipe", h, write_Pipe, pipe, buffer, length);
}
KOVALINDER_API KovalinderStatus Kovalinder_feed_Pipe(KovalinderHandle h, unsigned pipe) {
  return KOV_FORWARD_LOGGED("%s: %p, %u", "Api_feed_Pipe", h, feed_Pipe, pipe);
}
KOVALINDER_API KovalinderStatus Kovalinder_read_UART(KovalinderHandle h, unsigned char* buffer, unsigned length) {
  return KOV_FORWARD(h, read_UART, buffer, length);
}
KOVALINDER_API KovalinderStatus Kovalinder_write_UART(KovalinderHandle h, const unsigned char* buffer,
                                                      unsigned length) {
  return KOV_FORWARD_LOGGED("%s: %p, %p, %u", "Api_write_UART", h, write_UART, buffer, length);
}
KOVALINDER_API KovalinderStatus Kovalinder_IoControl(KovalinderHandle h, unsigned line, unsigned code, int value,
                                                     int* out) {
  return KOV_FORWARD_LOGGED("%s: %p, %u, 0x%08x, %d, %p", "Api_IoControl", h, IoControl, line, code, value, out);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_LEDState(KovalinderHandle h, unsigned short led, unsigned short state,
                                                        unsigned short period) {
  return api::ForwardLogged(KOV_CALL_LINE("%s: %p, %hu, %hu, %hu", "Api_put_LEDState", h, led, state, period), h,
                            [&](ICam& cam) {
                              const bool tooFast = state == kLedFlashing && period < kMinLedPeriod;
                              return cam.put_LEDState(led, state, tooFast ? kMinLedPeriod : period);
                            });
}
KOVALINDER_API KovalinderStatus Kovalinder_ST4PlusGuide(KovalinderHandle h, unsigned direction, unsigned duration) {
  return api::ForwardLogged(KOV_CALL_LINE("%s: %p, %u, %u", "Api_ST4PlusGuide", h, direction, duration), h,
                            [&](ICam& cam) {
                              IST4* st4 = QueryAs<IST4>(cam, kIidST4);
                              return st4 ? st4->ST4PlusGuide(direction, duration) : kNotImplemented;
                            });
}
KOVALINDER_API KovalinderStatus Kovalinder_ST4PlusGuideState(KovalinderHandle h) {
  return api::ForwardTo<IST4>(h, kIidST4, [](IST4& st4) { return st4.ST4PlusGuideState(); });
}
KOVALINDER_API KovalinderStatus DllVenReq(KovalinderHandle h, int scramble, unsigned char request, int direction,
                                          unsigned short index, unsigned short value, void* buffer,
                                          unsigned short length, unsigned* transferred) {
  return KOV_FORWARD(h, VendorRequest, scramble, request, direction, index, value, buffer, length, transferred);
}
KOVALINDER_API KovalinderStatus DllSetHwEvent(KovalinderHandle h, unsigned event, unsigned enable) {
  return KOV_FORWARD(h, SetHwEvent, event, enable != 0);
}

// ---- Accessories and lens ----

KOVALINDER_API KovalinderStatus Kovalinder_Fovel(KovalinderHandle h, int action, int value, int* out) {
  return api::ForwardLogged(KOV_CALL_LINE("%s: %p, %d, %d", "Api_Fovel", h, action, value), h,
                            [&](ICam& cam) { return cam.Fovel(action, value, out); });
}
KOVALINDER_API KovalinderStatus Kovalinder_get_LensInfo(KovalinderHandle h, void* record) {
  return KOV_FORWARD(h, get_LensInfo, record);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_AFState(KovalinderHandle h, void* record) {
  return KOV_FORWARD(h, get_AFState, record);
}
// The mode, the fixed-distance flag and the near and far distances.
KOVALINDER_API KovalinderStatus Kovalinder_put_AFMode(KovalinderHandle h, unsigned mode, int a, unsigned b,
                                                      unsigned c) {
  return api::ForwardLogged(KOV_CALL_LINE("%s: %p, %u, %d, %u, %u", "Api_put_AFMode", h, mode, a, b, c), h,
                            [&](ICam& cam) { return cam.put_AFMode(mode, a, b, c); });
}
KOVALINDER_API KovalinderStatus Kovalinder_put_AFRoi(KovalinderHandle h, unsigned x, unsigned y, unsigned width,
                                                     unsigned height) {
  return KOV_FORWARD_LOGGED("%s: %p, %u, %u, %u, %u", "Api_put_AFRoi", h, put_AFRoi, x, y, width, height);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_AFRoi(KovalinderHandle h, unsigned* x, unsigned* y, unsigned* width,
                                                     unsigned* height) {
  return KOV_FORWARD(h, get_AFRoi, x, y, width, height);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_AFAperture(KovalinderHandle h, int aperture) {
  return KOV_FORWARD_LOGGED("%s: %p, %d", "Api_put_AFAperture", h, put_AFAperture, aperture);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_AFFMPos(KovalinderHandle h, int position) {
  return KOV_FORWARD_LOGGED("%s: %p, %d", "Api_put_AFFMPos", h, put_AFFMPos, position);
}

}  // extern "C"
