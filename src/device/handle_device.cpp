// Calibration, device memory, pipes, LED, device events and the settings store's
// integer values.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/log.h"
#include "device/base_impl.h"
#include "device/defect_writer.h"
#include "device/handle_support.h"
#include "pipeline/pl_base.h"
#include "store/implcfg.h"
#include "transport/cam.h"
#include "transport/cusb.h"
#include "transport/device_caps.h"
#include "transport/io_lines.h"

namespace kov::device {
namespace {

// The first bytes of a USB camera's EEPROM belong to the library.
constexpr uint32_t kReservedEeprom = 192;
constexpr uint32_t kRawAddress = 0x80000000u;

}  // namespace

// ---- Calibration ----

// Steps on a running stream: held against a close as the stream's own calls are. A
// capture averages the frames that the pipeline processes; raw output hands the
// frames out as the camera sent them, so a capture armed there would never end. The
// second raw form runs the corrections on its raw frames, and learns as processed
// output does.
Status BaseImpl::armCalibration(Status (pipeline::PlBase::*once)()) {
  return stream_->guarded([&] {
    // Tested inside the guard, so a close cannot come between this test and the arming call.
    if (!started()) return kUnexpected;
    // Only raw output without the second raw form is refused; a handle with no settings store
    // passes.
    if (cfg_ && cfg_->raw && !cfg_->raw2) {
      KOV_LOG(Debug, "%s: raw, unexpected", "armCalibration");
      return kUnexpected;
    }
    return (pl_->*once)();
  });
}
// The three calls differ only in the pipeline member they hand over, so the stream and raw checks
// stay in one place.
Status BaseImpl::FfcOnce() { return armCalibration(&pipeline::PlBase::OnceFfc); }
Status BaseImpl::DfcOnce() { return armCalibration(&pipeline::PlBase::OnceDfc); }
Status BaseImpl::FpncOnce() { return armCalibration(&pipeline::PlBase::OnceFpnc); }

// The status lives in the engine: with none, the answer is kUnexpected and the caller's value
// stays as it was. The two getters below follow the same order.
Status BaseImpl::get_FFC(unsigned* status) {
  if (!status) return kPointer;
  if (!HasEngine(*pl_)) return kUnexpected;
  *status = pl_->GetFfcStatus();
  return kOk;
}
Status BaseImpl::get_DFC(unsigned* status) {
  if (!status) return kPointer;
  if (!HasEngine(*pl_)) return kUnexpected;
  *status = pl_->GetDfcStatus();
  return kOk;
}
Status BaseImpl::get_FPNC(unsigned* status) {
  if (!status) return kPointer;
  if (!HasEngine(*pl_)) return kUnexpected;
  *status = pl_->GetFpncStatus();
  return kOk;
}

// These setters share the option path, so a value set here and one set through put_Option with the
// same number go through the same code.
Status BaseImpl::put_FFC(int value) { return put_Option(0x1B, value); }
Status BaseImpl::put_DFC(int value) { return put_Option(0x1D, value); }
Status BaseImpl::put_FPNC(int value) { return put_Option(0x67, value); }

Status BaseImpl::FfcExport(const char* path) { return pl_->FfcExportFile(path); }
Status BaseImpl::DfcExport(const char* path) { return pl_->DfcExportFile(path); }
Status BaseImpl::FpncExport(const char* path) { return pl_->FpncExportFile(path); }
Status BaseImpl::FfcImport(const char* path) {
  // A null path is logged as an empty string, because %s must not be given null; the pipeline
  // still receives the path as the caller gave it.
  KOV_LOG(Debug, "%s: %s", "FfcImport", path ? path : "");
  return pl_->FfcImportFfc(path);
}
Status BaseImpl::DfcImport(const char* path) {
  KOV_LOG(Debug, "%s: %s", "DfcImport", path ? path : "");
  return pl_->DfcImportDfc(path);
}
Status BaseImpl::FpncImport(const char* path) {
  KOV_LOG(Debug, "%s: %s", "FpncImport", path ? path : "");
  return pl_->FpncImportFpnc(path);
}

// ---- Device memory, pipes, LED ----

Status BaseImpl::put_LEDState(unsigned short led, unsigned short state, unsigned short period) {
  // Only the low bytes of led and state are passed on, while period keeps its 16 bits.
  if (const Status s = CheckOpen(); Failed(s)) return s;
  return cam_->bSetLED(static_cast<uint8_t>(led), static_cast<uint8_t>(state), period);
}

Status BaseImpl::read_EEPROM(unsigned address, uint8_t* buffer, unsigned length) {
  if (!buffer) return kPointer;
  if (length == 0) return kInvalidArg;
  if (const Status s = CheckOpen(); Failed(s)) return s;
  // The top bit selects a raw address. On USB, 0x10 becomes 208, past the reserved bytes, while
  // 0x80000010 becomes 0x10 and reaches them. On other transports both forms end at 0x10.
  if (address & kRawAddress)
    address &= ~kRawAddress;
  else if (usb_)
    address += kReservedEeprom;
  const Status s = cam_->bRdEEPROM(address, buffer, length);
  // The address is logged after translation, so it is the one the camera saw and not the caller's.
  KOV_LOG(Debug, "%s: addr = 0x%04x, bufferlen = %u, hr = %d", "read_EEPROM", address, length, s);
  return s;
}

Status BaseImpl::write_EEPROM(unsigned address, const uint8_t* buffer, unsigned length) {
  if (!buffer) return kPointer;
  if (length == 0) return kInvalidArg;
  if (const Status s = CheckOpen(); Failed(s)) return s;
  // Same translation as read_EEPROM. The two must stay alike, or data written at one address would
  // be read back from another.
  if (address & kRawAddress)
    address &= ~kRawAddress;
  else if (usb_)
    address += kReservedEeprom;
  const Status s = cam_->bWrEEPROM(address, buffer, length);
  KOV_LOG(Debug, "%s: addr = 0x%04x, bufferlen = %u, hr = %d", "write_EEPROM", address, length, s);
  return s;
}

Status BaseImpl::get_EEPROMSize() {
  const Status size = cam_->GetEEPROMSize();
  // A negative size is an error status and passes through unchanged. On USB the reserved bytes are
  // taken off, so 8192 is reported as 8000 and a size of 192 or less as 0.
  if (!usb_ || size < 0) return size;
  return size <= static_cast<Status>(kReservedEeprom) ? 0 : size - static_cast<Status>(kReservedEeprom);
}

Status BaseImpl::read_Pipe(unsigned pipe, void* buffer, unsigned length) {
  if (!buffer) return kPointer;
  if (length == 0) return kInvalidArg;
  if (const Status s = CheckOpen(); Failed(s)) return s;
  // The read ends when the stream it runs beside stops.
  return stream_->withTransferRun([&](const std::atomic<bool>* running) {
    // The running flag comes from the stream's wrapper and is handed to the transfer, which is how
    // a stopping stream can end a read that is still waiting.
    return cam_->bReadPipe(static_cast<uint8_t>(pipe), static_cast<uint8_t*>(buffer), static_cast<int32_t>(length),
                           running);
  });
}

Status BaseImpl::write_Pipe(unsigned pipe, const void* buffer, unsigned length) {
  if (!buffer) return kPointer;
  if (length == 0) return kInvalidArg;
  if (const Status s = CheckOpen(); Failed(s)) return s;
  return cam_->bWritePipe(static_cast<uint8_t>(pipe), static_cast<const uint8_t*>(buffer),
                          static_cast<int32_t>(length));
}

Status BaseImpl::feed_Pipe(unsigned pipe) {
  // Decided by the model's transport before the open check, so such a model gives the same answer
  // whether open or closed.
  if (model_->hasAny(caps::kNonUsbTransport)) return kNotImplemented;
  if (const Status s = CheckOpen(); Failed(s)) return s;
  return cam_->bFeedPipe(pipe);
}

// The event number is cut to 16 bits and the switch becomes 1 or 0. There is no open check at this
// level; the camera's status is the answer.
Status BaseImpl::SetHwEvent(uint32_t event, bool on) {
  return cam_->bSetHwEvent(static_cast<uint16_t>(event), on ? 1 : 0);
}

Status BaseImpl::get_CfgInt(const char* key, unsigned* value) {
  if (!cfg_ || !cfg_->hasTree()) return kUnexpected;
  if (!key || !value) return kPointer;
  int32_t v = 0;
  // A key that is not in the store answers kNotImplemented and leaves the caller's value alone.
  // The stored value is signed and keeps its bits, so -1 comes back as 4294967295.
  if (!cfg_->tryGetInt(key, v)) return kNotImplemented;
  *value = static_cast<unsigned>(v);
  return kOk;
}

Status BaseImpl::put_CfgInt(const char* key, int value) {
  // Without a loaded tree there is nowhere to keep the value, so the call is refused rather than
  // dropped silently.
  if (!cfg_ || !cfg_->hasTree()) return kUnexpected;
  if (!key) return kPointer;
  cfg_->putInt(key, value);
  return kOk;
}

}  // namespace kov::device

namespace kov::device {

// ---- Real time, UART, focus motor ----

Status BaseImpl::SetDdrRealtime() {
  // The tests run in order of priority: a fixed depth of 1, trigger mode, an explicit real-time
  // setting of 1, hardware auto exposure, then the engine's auto exposure mode. A setting of 2 is
  // not decided by the third test and falls to the later ones.
  if (!model_->has(Capability::FrameMemory)) return kNotImplemented;
  int flag;
  if (ddrDepth_ == 1) {
    flag = 1;
  } else if (cam_->triggerMode() != 0) {
    flag = 0;
  } else if (pl_->realTime == 1) {
    flag = 1;
  } else if ((cam_->GetCaps() & transport::device_caps::kHardwareAe) != 0) {
    flag = 0;
  } else {
    // Set before the engine is asked, so that flag has a value even when there is no engine to run
    // the lambda.
    flag = 0;
    WithEngine(*pl_, [&](auto& e) { return flag = e.cfg.aeMode != 0 ? 1 : 0, kOk; });
  }
  KOV_LOG(Debug, "%s: %d", "SetDdrRealtime", flag);
  // The flag is published to the camera object before the device is told. If the send fails,
  // realtimeUnsent_ lets put_RealTime repeat the same value instead of answering kFalse.
  cam_->realtime.store(static_cast<uint16_t>(flag));
  const Status s = cam_->bSetDdrRealtime(static_cast<uint8_t>(flag));
  realtimeUnsent_.store(Failed(s));
  return s;
}

Status BaseImpl::put_RealTime(int value) {
  KOV_LOG(Debug, "%s: %d", "put_RealTime", value);
  // Compared before the sign is dropped: INT_MIN has no magnitude in an int.
  if (value < -2 || value > 2) return kInvalidArg;
  // The sign is dropped, so -2 and 2 are the same setting and get_RealTime answers 2 for both.
  const int magnitude = value < 0 ? -value : value;
  if (static_cast<uint32_t>(magnitude) == pl_->realTime && !realtimeUnsent_.load()) return kFalse;
  pl_->realTime = static_cast<uint32_t>(magnitude);
  // Before the stream starts the value is only recorded, and the call answers kOk without touching
  // the device.
  if (model_->has(Capability::FrameMemory) && started()) return SetDdrRealtime();
  return kOk;
}

Status BaseImpl::get_RealTime(int* value) {
  if (!value) return kPointer;
  *value = static_cast<int>(pl_->realTime);
  return kOk;
}

// Null tells both UART calls to use the device's own transfer. That is the answer when the model
// has no IO lines or the device lacks the capability, and also when IoLines() itself returns null.
transport::CIo* BaseImpl::uartLines() {
  if (model_->info.ioLineCount == 0 || (cam_->GetCaps() & transport::device_caps::kUart) == 0) return nullptr;
  return cam_->IoLines();
}

// On models with IO lines whose device has the UART capability, the IO lines carry the
// bytes; the device's own UART transfer serves the rest.
Status BaseImpl::read_UART(uint8_t* buffer, unsigned length) {
  if (!buffer) return kPointer;
  if (length == 0) return kInvalidArg;
  if (const Status s = CheckOpen(); Failed(s)) return s;
  if (transport::CIo* io = uartLines()) {
    // The lines' receive register holds two bytes.
    uint16_t word = 0;
    // A status that is not a failure is the number of bytes received, and the low byte of the word
    // comes first. With status 2, word 0x4241 and a buffer of 1, the caller gets 0x41 and an
    // answer of 1; with status 0 nothing is copied.
    const Status s = io->bIoUartRead(&word);
    if (Failed(s)) return s;
    const uint8_t bytes[2] = {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
    const unsigned n = std::min<unsigned>({length, 2u, static_cast<unsigned>(s)});
    std::memcpy(buffer, bytes, n);
    return static_cast<Status>(n);
  }
  return cam_->bReadUART(buffer, static_cast<uint16_t>(length));
}

Status BaseImpl::write_UART(const uint8_t* buffer, unsigned length) {
  if (!buffer) return kPointer;
  if (length == 0) return kInvalidArg;
  if (const Status s = CheckOpen(); Failed(s)) return s;
  // The IO lines take the full length, while the device's own transfer below takes a 16-bit one.
  if (transport::CIo* io = uartLines()) return io->bIoUartWrite(buffer, length);
  return cam_->bWriteUART(buffer, static_cast<uint16_t>(length));
}

Status BaseImpl::get_FocusMotor(void* record) {
  if (!model_->has(Capability::FocusMotor)) return kNotImplemented;
  if (!record) return kPointer;
  uint64_t quad[4];
  pl_->ZeroQuad(quad);
  std::memcpy(record, quad, sizeof quad);
  return kOk;
}

// ---- Self trigger ----

Status BaseImpl::put_SelfTrigger(const SelfTriggerRecord* record) {
  static constexpr const char* kTag = "SetSelfTrigger";
  if (!model_->has(Capability::TriggerSelf)) return kNotImplemented;
  if (!record) return kPointer;
  const SelfTriggerRecord& r = *record;
  KOV_LOG(Debug, "%s: sensing = [%u, %u, %u, %u]", kTag, r.left, r.top, r.width, r.height);
  KOV_LOG(Debug, "%s: threshold = [%u, %u], count = [%u, %u]", kTag, r.threshold1, r.threshold2, r.count1, r.count2);
  KOV_LOG(Debug, "%s: expoTime = %u, expoGain = %hu", kTag, r.expoTime, r.expoGain);
  // The sensing area is measured in the binned frame of the current resolution, so an area
  // accepted at one binning may be refused at a coarser one.
  const RoiFrame frame = BinnedFrame(*model_, pl_->resolution, cam_->hwBinX, cam_->hwBinY);
  // The sums are made in 64 bits: a left of 4294967295 with a width of 2 would wrap to 1 in 32
  // bits and pass. An area that ends exactly at the frame's edge is accepted.
  const bool ok = uint64_t{r.left} + r.width <= frame.width && uint64_t{r.top} + r.height <= frame.height &&
                  r.expoTime >= pl_->exposureMin && r.expoTime <= pl_->exposureMax && r.expoGain >= model_->gain.min &&
                  r.expoGain <= model_->gain.max && r.count1 >= 1 && r.count1 <= 1000 && r.count2 >= 1 &&
                  r.count2 <= 1000;
  if (!ok) {
    KOV_LOG(Error, "%s: invalidarg", kTag);
    return kInvalidArg;
  }
  if (r == selfTrigger_) {
    KOV_LOG(Debug, "%s: sfalse", kTag);
    return kFalse;
  }
  selfTrigger_ = r;
  return cam_->bSetSelfTrigger(&selfTrigger_);
}

Status BaseImpl::get_SelfTrigger(SelfTriggerRecord* record) {
  if (!model_->has(Capability::TriggerSelf)) return kNotImplemented;
  if (!record) return kPointer;
  *record = selfTrigger_;
  return kOk;
}

// ---- Defect tables ----

// One allocation of N + 1 words (N, then a pointer per table) and one per table (a
// count and the points as pairs of 32-bit values), from the system allocator, so that
// the application frees them with the library's defect-list release.
Status BaseImpl::ReadDefect(void** list) {
  if (!list) return kPointer;
  *list = nullptr;
  // The caller's pointer is already null here, so every failure below leaves it null and never
  // pointing at a half-built list.
  if (!pl_->defects.loaded()) return kUnexpected;
  const uint32_t n = model_->countTotal;
  // Zeroed words, with the count widened before 1 is added so that it cannot wrap. Two tables need
  // 3 words, 24 bytes.
  auto* words = static_cast<uint64_t*>(std::calloc(size_t{n} + 1, sizeof(uint64_t)));
  if (!words) return kOutOfMemory;
  words[0] = n;
  for (uint32_t i = 0; i < n; ++i) {
    const auto table = pl_->defects.Table(i);
    // A missing table still gets its own block, holding just a count of 0, so the reader finds a
    // valid pointer in every slot. A table of 3 points takes 7 values, 28 bytes.
    const size_t count = table ? table->points.size() : 0;
    auto* t = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * (1 + 2 * count)));
    if (!t) {
      // Only the tables before i exist at this point; they are freed first, because the list that
      // holds their pointers goes next.
      for (uint32_t j = 0; j < i; ++j) std::free(reinterpret_cast<void*>(words[j + 1]));
      std::free(words);
      return kOutOfMemory;
    }
    t[0] = static_cast<int32_t>(count);
    for (size_t k = 0; k < count; ++k) {
      t[1 + 2 * k] = table->points[k].x;
      t[2 + 2 * k] = table->points[k].y;
    }
    // Slot 0 holds the count, so table i sits in slot i + 1. Pointers are kept as 64-bit words
    // whatever the platform's pointer size.
    words[i + 1] = reinterpret_cast<uint64_t>(t);
  }
  *list = words;
  return kOk;
}

Status BaseImpl::WrDefect(const void* set, unsigned capacity) {
  // A view into the pipeline's buffer, not a copy; a length of zero or less gives an empty serial.
  const std::string_view serial(pl_->serialNumber, pl_->serialLength > 0 ? pl_->serialLength : 0);
  // Cameras on other transports have no reserved area to describe, so both fields are zero for
  // them.
  const DefectTrailer trailer{.serial = serial,
                              .reservedLength = usb_ ? usb_->reservedLength : 0,
                              .reservedAddress = usb_ ? usb_->reservedAddress : 0};
  return WriteDefectTable(*cam_, *model_, set, capacity, trailer);
}

// A camera that applies the table itself reloads it; otherwise the pipeline reads it
// again, with the stream's threads stopped around the swap.
Status BaseImpl::reset_Defect() {
  KOV_LOG(Debug, "%s", "reset_Defect");
  if (cam_->GetCaps() & transport::device_caps::kDefectHw) return cam_->bResetDefect();
  // The old tables are cleared before the new ones load, so a reload that fails leaves the old
  // ones gone. With no stream object there are no threads to stop, and the same steps run
  // directly.
  const auto reload = [this] {
    pl_->DefectClear();
    return pl_->InitDefect();
  };
  return stream_ ? stream_->restart(reload) : reload();
}

// ---- Flash ----

Status BaseImpl::rwc_Flash(unsigned command, unsigned address, unsigned length, void* buffer) {
  // Only the low 24 bits choose the operation; the camera still receives the whole command, upper
  // byte included. Operations 4 and 5 need a buffer and a length, 6 needs only a length, and 0 to
  // 3 skip both checks.
  const unsigned operation = command & 0xFFFFFF;
  if (operation > 6) return kInvalidArg;
  if ((operation == 4 || operation == 5) && (length == 0 || !buffer)) return kInvalidArg;
  if (operation == 6 && length == 0) return kInvalidArg;
  if (const Status s = CheckOpen(); Failed(s)) return s;
  return cam_->bRwcFlash(command, address, length, static_cast<uint8_t*>(buffer));
}

}  // namespace kov::device

namespace kov::device {

// ---- IO lines ----

namespace {
bool InCodes(unsigned code, std::initializer_list<unsigned> codes) {
  for (unsigned c : codes)
    if (c == code) return true;
  return false;
}
}  // namespace

Status BaseImpl::IoControl(unsigned line, unsigned code, int value, int* out) {
  static constexpr const char* kTag = "IoControl";
  transport::CIo* io = cam_->IoLines();
  if (model_->info.ioLineCount == 0 || !io) return kNotImplemented;
  if (!transport::device_caps::IoCodeServed(cam_->GetCaps(), code)) return kNotImplemented;
  if (line >= model_->info.ioLineCount && !(line == 4 && (code == 15 || code == 16))) {
    KOV_LOG(Debug, "%s: bad, line = %u", kTag, line);
    return kInvalidArg;
  }
  if (InCodes(code, {9, 10, 17, 18, 19, 20, 21, 22, 29, 30, 47, 48, 51, 52, 53, 54, 55, 56})) line = 0;
  const char* name = transport::IoCodeName(code);
  // Odd codes read and need out; even codes write, and only they pass through the value checks.
  if (code & 1) {
    if (!out) return kPointer;
  } else {
    if (name && ioValueCheck) {
      // Any status but kOk ends the call before the camera is touched, kFalse included.
      if (const Status s = ioValueCheck(line, code, name, value); s != kOk) return s;
    }
    if ((code == 16 || code == 36 || code == 38) && static_cast<int64_t>(value) > pl_->exposureMax) {
      KOV_LOG(Debug, "%s: max exposure time, line = %u, type = %u(%s), out = %d > %d", kTag, line, code,
              name ? name : "", value, static_cast<int>(pl_->exposureMax));
      return kInvalidArg;
    }
    KOV_LOG(Debug, "%s: line = %u, type = %u(%s), out = %d", kTag, line, code, name ? name : "", value);
  }
  // Starts from the caller's value, so a read that leaves result alone gives that value back. For
  // code 13 on a USB camera without a running stream it starts from the source that code 14 last
  // stored.
  uint32_t result = out ? static_cast<uint32_t>(*out) : 0;
  if (code == 13 && usb_ && !started()) result = usb_->triggerSource.load();
  const Status s = io->IoControl(line, code, static_cast<uint32_t>(value), &result);
  if (out && (code & 1)) *out = static_cast<int>(result);
  if (Succeeded(s) && code == 14 && usb_) usb_->triggerSource.store(static_cast<uint8_t>(value));
  const bool saved = (code >= 4 && code <= 22) || (code >= 30 && code <= 40) || (code >= 48 && code <= 56);
  if (Succeeded(s) && !(code & 1) && saved && name && cfg_ && cfg_->hasTree()) {
    char key[32];
    std::snprintf(key, sizeof key, "Io%ux%u", line, code);
    cfg_->putInt(key, value);
  }
  // These codes only get an extra log line; the result and the status are already settled.
  if (code == 67 || code == 69 || code == 71) {
    const char* what = code == 67   ? "external trigger number"
                       : code == 69 ? "number after debounce"
                                    : "effective number";
    if (Succeeded(s))
      KOV_LOG(Debug, "%s: %s, line = %u, val = %d", kTag, what, line, out ? *out : 0);
    else
      KOV_LOG(Debug, "%s: %s, line = %u, hr = 0x%08x", kTag, what, line, static_cast<unsigned>(s));
  }
  return s;
}

// ---- Vendor requests ----

Status BaseImpl::VendorRequest(int scramble, unsigned char request, int direction, unsigned short index,
                               unsigned short value, void* buffer, unsigned short length, unsigned* transferred) {
  if (!usb_) return kNotImplemented;
  if (scramble) {
    // Index and value are combined with the same key: with a key of 0x00FF, an index of 0x0012
    // goes out as 0x00ED. The request code and the buffer are sent as given.
    const uint16_t key = usb_->RegisterKey();
    index ^= key;
    value ^= key;
  }
  const transport::VendorRequest r{.in = direction != 0, .code = request, .value = value, .index = index};
  uint32_t moved = 0;
  const Status s = usb_->VenReq(r, buffer, length, &moved, false);
  // The count is written only on success; after a failure the caller's variable keeps its old
  // value.
  if (transferred && Succeeded(s)) *transferred = moved;
  return s;
}

}  // namespace kov::device
