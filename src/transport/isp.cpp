// The in-camera image processor, hardware auto exposure, level range, region
// writing and the stream controls of the FPGA.
#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "base/flags.h"
#include "base/log.h"
#include "transport/cusb.h"
#include "transport/usb_status.h"

namespace kov::transport {
namespace {

constexpr uint32_t kGammaPiece = 1024;  // entries of one request
// Start of the index range for gamma requests; bIspSetGamma adds the offset of each piece.
constexpr uint16_t kGammaTarget = 0x2200;
constexpr uint16_t kLevelRangeSwitch = 0x4000;
constexpr uint32_t kRoiEvent = 11;

// Decides whether the white balance and matrix setters log their values or just their names.
bool Traced() { return HasFlag(flag::kUsbTrace); }

}  // namespace

Status CUsb::bDeviceReset() { return VenReq(Out(req::kDeviceReset), nullptr, 0); }

Status CUsb::bIspEn(bool on) {
  KOV_LOG(Debug, "%s: %s", "bIspEn", on ? "true" : "false");
  return FpgaWrite(0xF200, on ? 1 : 0);
}

Status CUsb::IspEnMatrix() {
  KOV_LOG(Debug, "%s: %s", "IspEnMatrix", "true");
  return FpgaWrite(0xF800, 1);
}

Status CUsb::IspEnWB() {
  KOV_LOG(Debug, "%s: %s", "IspEnWB", "true");
  return FpgaWrite(0xFC00, 1);
}

Status CUsb::bIspSetWB(const int32_t gains[3]) {
  if (Traced())
    KOV_LOG(Debug, "%s: %d, %d, %d", "bIspSetWB", gains[0], gains[1], gains[2]);
  else
    KOV_LOG(Debug, "%s", "bIspSetWB");
  // Each gain keeps its low 16 bits, so a negative one goes out in two's complement: -1 is sent as
  // 0xFFFF.
  const RegPair table[] = {{0xD400, static_cast<uint16_t>(gains[0])},
                           {0xD600, static_cast<uint16_t>(gains[1])},
                           {0xD800, static_cast<uint16_t>(gains[2])}};
  return WriteRegTable(table);
}

Status CUsb::bIspSetBB(const uint16_t offsets[3]) {
  KOV_LOG(Debug, "%s: %hu, %hu, %hu", "bIspSetBB", offsets[0], offsets[1], offsets[2]);
  return kNotImplemented;
}

Status CUsb::bIspSetABBRect(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  KOV_LOG(Debug, "%s: %hu, %hu, %hu, %hu", "bIspSetABBRect", x, y, w, h);
  return kNotImplemented;
}

Status CUsb::bIspSetMatrix(const double matrix[9]) {
  int16_t fixed[9];
  // Converts to fixed point with 1.0 as 1023, cutting toward zero: -0.5 gives -511, sent as
  // 0xFE01. An entry must stay within about -32 to 32 to fit 16 bits.
  for (int i = 0; i < 9; ++i) fixed[i] = static_cast<int16_t>(std::trunc(matrix[i] * 1023.0));
  if (Traced()) {
    KOV_LOG(Debug, "%s: %f, %f, %f, %f, %f, %f, %f, %f, %f", "bIspSetMatrix", matrix[0], matrix[1], matrix[2],
            matrix[3], matrix[4], matrix[5], matrix[6], matrix[7], matrix[8]);
    KOV_LOG(Debug, "%s: %hd, %hd, %hd, %hd, %hd, %hd, %hd, %hd, %hd", "bIspSetMatrix", fixed[0], fixed[1], fixed[2],
            fixed[3], fixed[4], fixed[5], fixed[6], fixed[7], fixed[8]);
  } else {
    KOV_LOG(Debug, "%s", "bIspSetMatrix");
  }
  RegPair table[9];
  // The nine entries go to registers 0x200 apart, from 0x6000 for the first to 0x7000 for the
  // last, in the order of the given array.
  for (int i = 0; i < 9; ++i) table[i] = {static_cast<uint16_t>(0x6000 + 0x200 * i), static_cast<uint16_t>(fixed[i])};
  return WriteRegTable(table);
}

Status CUsb::bIspSetAWBRect(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  KOV_LOG(Error, "%s: %hu, %hu, %hu, %hu", "bIspSetAWBRect", x, y, w, h);
  // The start is given in steps of four pixels but the size in single pixels: x = 10 is sent as 2,
  // while w = 10 is sent as 10.
  const RegPair pairs[] = {
      {0x3200, static_cast<uint16_t>(x / 4)}, {0x3400, w}, {0x3600, static_cast<uint16_t>(y / 4)}, {0x3800, h}};
  // The same pairs go out either way; linkByte only selects the bulk transfer or the register
  // table.
  return linkByte > 50 ? bWriteRegBulk(pairs) : WriteRegTable(pairs);
}

Status CUsb::bIspSetAERect(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  KOV_LOG(Debug, "%s: %hu, %hu, %hu, %hu", "bIspSetAERect", x, y, w, h);
  // Same units as in bIspSetAWBRect: the start is divided by four, the size is not.
  const RegPair pairs[] = {
      {0x7200, static_cast<uint16_t>(x / 4)}, {0x7400, w}, {0x7600, static_cast<uint16_t>(y / 4)}, {0x7800, h}};
  return linkByte > 50 ? bWriteRegBulk(pairs) : WriteRegTable(pairs);
}

Status CUsb::bIspSetGamma(const uint16_t* table, uint8_t bitDepth) {
  if (!table) return kPointer;
  // Bounds the shift below and the table to 65536 entries. The caller's table must hold 2 to the
  // power of bitDepth entries.
  if (bitDepth > 16) return kInvalidArg;
  const uint32_t n = 1u << bitDepth;
  KOV_LOG(Debug, "%s: bitdepth = %u, n = %u", "bIspSetGamma", static_cast<unsigned>(bitDepth), n);
  // Held over all pieces, so that other holders of this mutex cannot put requests between them.
  std::lock_guard lock(requestMutex_);
  for (uint32_t first = 0; first < n; first += kGammaPiece) {
    // The last piece is what is left of the table, never more.
    const uint32_t count = std::min(kGammaPiece, n - first);
    // The index moves by 1 per piece at 16 bits and by 512 per piece otherwise. A 12-bit table
    // goes to 0x2200, 0x2400, 0x2600 and 0x2800; a 16-bit one takes 64 pieces, 0x2200 to 0x223F.
    const auto index = static_cast<uint16_t>(kGammaTarget + (bitDepth == 16 ? first / 1024 : first / 2));
    // The length is in bytes, two per entry. A failure ends the loop with the earlier pieces
    // already sent, so the camera may then hold a mix of old and new entries.
    if (const Status s = VenReq(Out(req::kFpgaMemory, 0, index), const_cast<uint16_t*>(table + first), count * 2);
        Failed(s))
      return s;
  }
  return kOk;
}

Status CUsb::bPause(bool on) {
  // Legacy firmware gets no request at all, and kFalse tells the caller so.
  if (legacyFirmware()) return kFalse;
  KOV_LOG(Debug, "%s: %d", "bPause", on ? 1 : 0);
  return VenReq(Out(req::kPause, on, on), nullptr, 0);
}

Status CUsb::bFlush() {
  KOV_LOG(Debug, "%s", "bFlush");
  // Keeps the whole sequence together: set 0xB200, flush, wait, clear 0xB200. The waits are part
  // of it, so other users of the mutex are held up for at least 32 ms.
  std::lock_guard lock(requestMutex_);
  if (const Status s = FpgaWrite(0xB200, 1); Failed(s)) return s;
  clock::SleepMillis(1);
  Status s;
  // Legacy firmware takes the flush as a one-byte read whose content is dropped; otherwise it is a
  // request without data.
  if (legacyFirmware()) {
    uint8_t ignored = 0;
    s = VenReq(In(req::kFlush), &ignored, 1);
  } else {
    s = VenReq(Out(req::kFlush), nullptr, 0);
  }
  if (Failed(s)) return s;
  clock::SleepMillis(30);
  if (const Status w = FpgaWrite(0xB200, 0); Failed(w)) return w;
  clock::SleepMillis(1);
  return kOk;
}

Status CUsb::bSetDdrRealtime(uint8_t value) { return FpgaWrite(0xB000, value); }

Status CUsb::bReload() {
  // With trigger mode 0 the register is left at 0; in the other modes it is taken to 0 and then to
  // 1, so it changes even if it was already 1.
  if (triggerMode() == 0) return FpgaWrite(0xB400, 0);
  const RegPair table[] = {{0xB400, 0}, {0xB400, 1}};
  return WriteRegTable(table);
}

Status CUsb::GetSequencerMode(uint8_t* mode) {
  if (!mode) return kPointer;
  uint16_t value = 0;
  // Only bit 0 of the register is the mode, and the caller's byte is untouched when the read
  // fails.
  if (const Status s = ReadReg(0xEA50, value); Failed(s)) return s;
  *mode = value & 1;
  return kOk;
}

Status CUsb::bSetInitParam(uint16_t value) { return FpgaWrite(0x1C00, value); }

Status CUsb::bSetHdrKB(uint16_t k, uint16_t b) {
  // Scales k by 1.28 and cuts the fraction, so 10 is sent as 12. Values of k up to 51199 still fit
  // the 16-bit register; b goes out unscaled.
  const RegPair pairs[] = {{0x1F0C, static_cast<uint16_t>(std::trunc(k * 1.28))}, {0x1F0D, b}};
  return bWriteRegBulk(pairs);
}

Status CUsb::bSetHdrThreshold(uint16_t value) { return FpgaWrite(0x1F0E, value); }

Status CUsb::bSetReadoutMode(uint8_t value) { return FpgaWrite(0x2F03, value); }

// Operations of several writes send them all and answer the first failure.
Status CUsb::bSetDynamicDefect(uint16_t dead, uint16_t hot) {
  KOV_LOG(Debug, "%s: %d, %d", "bSetDynamicDefect", dead, hot);
  std::lock_guard lock(requestMutex_);
  // With both values zero only the switch is cleared, and the two value registers keep what they
  // held.
  if (dead == 0 && hot == 0) return FpgaWrite(0x6100, 0);
  FirstFailure first;
  first(FpgaWrite(0x6100, 1));
  // The register takes the reciprocal, so a larger value sends a smaller number: 100 gives 100 and
  // 200 gives 50. Zero is tested first to avoid dividing by it, and values above 10000 give 0.
  first(FpgaWrite(0x6300, dead ? static_cast<uint16_t>(10000 / dead) : 0));
  first(FpgaWrite(0x6500, hot));
  return first.status();
}

Status CUsb::bSetAEMode(uint8_t mode) {
  KOV_LOG(Debug, "%s: %hhu", "bSetAEMode", mode);
  return FpgaWrite(0x5B01, mode);
}

Status CUsb::bSetAETarget(uint16_t target) {
  KOV_LOG(Debug, "%s: %hu", "bSetAETarget", target);
  return FpgaWrite(0x5B03, target);
}

Status CUsb::bSetAEPolicy(uint8_t policy) { return FpgaWrite(0x5B02, policy); }

Status CUsb::bSetAETimeRange(uint32_t min, uint32_t max) {
  KOV_LOG(Debug, "%s: %u, %u", "bSetAETimeRange", min, max);
  std::lock_guard lock(requestMutex_);
  FirstFailure first;
  // Each 32-bit limit is split with the low word at the lower address, the reverse of the IO time
  // registers. A maximum of 100000 is sent as 0x86A0 and then 1.
  first(FpgaWrite(0x5B08, static_cast<uint16_t>(min)));
  first(FpgaWrite(0x5B09, static_cast<uint16_t>(min >> 16)));
  first(FpgaWrite(0x5B0B, static_cast<uint16_t>(max)));
  first(FpgaWrite(0x5B0C, static_cast<uint16_t>(max >> 16)));
  return first.status();
}

Status CUsb::bSetAEGainRange(uint16_t min, uint16_t max) {
  KOV_LOG(Debug, "%s: %hu, %hu", "bSetAEGainRange", min, max);
  // Keeps the two limits together against other holders of the mutex.
  std::lock_guard lock(requestMutex_);
  FirstFailure first;
  first(FpgaWrite(0x5B0E, min));
  first(FpgaWrite(0x5B10, max));
  return first.status();
}

Status CUsb::bSetAEThreshold(uint8_t value) { return FpgaWrite(0x5B14, value); }

Status CUsb::bSetAEPeak(uint8_t value) { return FpgaWrite(0x5B05, value); }

Status CUsb::bSetAEDamp(uint16_t a, uint16_t b) {
  std::lock_guard lock(requestMutex_);
  FirstFailure first;
  first(FpgaWrite(0x5B16, a));
  first(FpgaWrite(0x5B17, b));
  return first.status();
}

Status CUsb::bSetAEOverThreshold(uint16_t value) { return FpgaWrite(0x5B04, value); }

Status CUsb::bSetAEOverPolicy(uint16_t value) { return FpgaWrite(0x5B15, value); }

Status CUsb::bSetHz(uint8_t mode) {
  KOV_LOG(Debug, "%s: %hhu", "bSetHz", mode);
  std::lock_guard lock(requestMutex_);
  FirstFailure first;
  // Two registers encode the mode: 1 sends 1 and 0, 0 sends 0 and 1, and any other value clears
  // both.
  first(FpgaWrite(0x5B06, mode == 1));
  first(FpgaWrite(0x5B07, mode == 0));
  return first.status();
}

// --- Level range and region ---

Status CUsb::writeLevelRangeSwitch(bool on) {
  KOV_LOG(Debug, "%s: %d", "bEnableLevelRange", on ? 1 : 0);
  // Sent as a bulk transfer of one pair, the same path that bWriteLevelRange uses for its values.
  const RegPair pair[] = {{kLevelRangeSwitch, static_cast<uint16_t>(on)}};
  return bWriteRegBulk(pair);
}

Status CUsb::bEnableLevelRange(bool on) { return writeLevelRangeSwitch(on); }

void CUsb::GetLevelRangeDefault(LevelRangeRecord& record) {
  static constexpr uint16_t kRegisters[17] = {0x4E00, 0x4A00, 0x4A00, 0x4A00, 0x4A00, 0x4C00, 0x4C00, 0x4C00, 0x4C00,
                                              0x3C00, 0x3E00, 0x3800, 0x3A00, 0x4400, 0x4200, 0x4800, 0x4600};
  // Replaces the register addresses for mono models alone; other models keep those the record
  // starts with. Entries 1 to 4 share one register and so do 5 to 8, which is why bWriteLevelRange
  // gives each of these groups a single value.
  if (model_ && model_->has(Capability::Mono)) std::copy(std::begin(kRegisters), std::end(kRegisters), record.reg);
}

Status CUsb::bWriteLevelRange(uint16_t mode, const Region* given, const uint16_t* low, const uint16_t* high) {
  LevelRangeRecord record;
  GetLevelRangeDefault(record);
  record.value[0] = mode;
  // Both limit arrays are needed; if either is null, the record's starting values are sent for the
  // limits.
  if (low && high) {
    if (model_ && model_->has(Capability::Mono)) {
      // Mono models use just the fourth element of each array, repeated over the entries that
      // share a register.
      for (int i = 1; i <= 4; ++i) record.value[i] = low[3];
      for (int i = 5; i <= 8; ++i) record.value[i] = high[3];
    } else {
      for (int i = 0; i < 4; ++i) {
        // Other models take low and high in turn: channel 0 fills entries 1 and 2, channel 3 fills
        // 7 and 8.
        record.value[1 + 2 * i] = low[i];
        record.value[2 + 2 * i] = high[i];
      }
    }
  }
  // Works on a copy, so the widening and alignment below leave the stored region alone.
  Region r = given ? *given : region;
  if (r.whole()) {
    const auto [width, height] = CurrentSize();
    r.right = width;
    r.bottom = height;
  }
  const uint32_t a = GetLevelRangeN();
  // Moves the left edge up and the right edge down to multiples of the step, so the result stays
  // inside the region: with a step of 4, 10 to 101 becomes 12 to 100. A step of 0 or 1 skips this
  // and the division.
  if (a > 1) {
    r.left = (r.left + a - 1) / a * a;
    r.right = r.right / a * a;
  }
  record.value[9] = static_cast<uint16_t>(r.left);
  record.value[10] = static_cast<uint16_t>(r.top);
  record.value[11] = static_cast<uint16_t>(r.right - r.left);
  record.value[12] = static_cast<uint16_t>(r.bottom - r.top);
  uint32_t first = 0;
  uint32_t second = 0;
  // Runs after the alignment because it gets the final region. Its two 32-bit results fill the
  // last four entries, high word first, and stay 0 if it sets nothing.
  SetLevelRangeHook(r, first, second);
  record.value[13] = static_cast<uint16_t>(first >> 16);
  record.value[14] = static_cast<uint16_t>(first);
  record.value[15] = static_cast<uint16_t>(second >> 16);
  record.value[16] = static_cast<uint16_t>(second);
  RegPair pairs[17];
  for (unsigned i = 0; i < 17; ++i) {
    pairs[i] = {record.reg[i], record.value[i]};
    KOV_LOG(Verbose, "%s: arr[%u] = %04x, %hu", "bWriteLevelRange", i, record.reg[i], record.value[i]);
  }
  return bWriteRegBulk(pairs);
}

Region CUsb::RoiAlign(const Region& r) {
  // A model without hardware regions gets a default Region rather than the one passed in.
  if (!model_ || !model_->has(Capability::RoiHardware)) return Region{};
  const uint32_t left = r.left & ~1u;
  const uint32_t top = r.top & ~1u;
  // The size is rounded up to even from the given edges, not from the aligned start: left 5 and
  // right 12 give a width of 8 and the region 4 to 12.
  const uint32_t width = (r.right - r.left + 1) & ~1u;
  const uint32_t height = (r.bottom - r.top + 1) & ~1u;
  return Region{left, top, left + width, top + height};
}

Status CUsb::bWriteRoi(const Region& r) {
  KOV_LOG(Debug, "%s: %d, %d, %d, %d", "bWriteRoi", static_cast<int>(r.left), static_cast<int>(r.top),
          static_cast<int>(r.right), static_cast<int>(r.bottom));
  // A count of 0 marks the single-region case, in which the region list is not read and the last
  // argument is used.
  return bWriteRoi(&r, 0, r);
}

Status CUsb::bWriteRoi(const Region* regions, uint32_t count, const Region& real) {
  if (count > 0) {
    KOV_LOG(Debug, "%s: real = [%d, %d, %d, %d]", "bWriteRoi", static_cast<int>(real.left), static_cast<int>(real.top),
            static_cast<int>(real.right), static_cast<int>(real.bottom));
    for (uint32_t i = 0; i < count; ++i)
      KOV_LOG(Debug, "%s: %u = [%d, %d, %d, %d]", "bWriteRoi", i, static_cast<int>(regions[i].left),
              static_cast<int>(regions[i].top), static_cast<int>(regions[i].right),
              static_cast<int>(regions[i].bottom));
  }
  const bool levelRange = model_ && model_->has(Capability::LevelRangeHardware);
  FirstFailure first;
  // The level range is off while the region changes. Its registers are then written again for the
  // stored region before it is switched back on, so it does not run with the old rectangle.
  if (levelRange) {
    std::lock_guard lock(requestMutex_);
    first(writeLevelRangeSwitch(false));
  }
  // The region step runs without the request mutex: a unit's mode writer takes it
  // around its own register writes and then re-sends the exposure, which takes the
  // pipeline's push lock first, as the grab thread's exposure pushes do.
  first(count > 0 ? RoiFromRectN(regions, count) : RoiFromRect(real));
  // Runs even after a failed region step, so the level range does not stay off; the first failure
  // is still the one answered.
  if (levelRange) {
    std::lock_guard lock(requestMutex_);
    first(bWriteLevelRange(0xFFFF, nullptr, nullptr, nullptr));
    first(writeLevelRangeSwitch(true));
  }
  // The handle hears of the new region outside every lock of the transport.
  KOV_LOG(Debug, "%s: evt = 0x%x", "bEvtCallback", kRoiEvent);
  // Called whether or not the steps succeeded, so a listener cannot take the event as proof that
  // the region was accepted.
  if (eventCallback) eventCallback(kRoiEvent, 0, 0);
  return first.status();
}

}  // namespace kov::transport
