/*
 * Answers text keys for one camera. A capability key is looked up in a constant table whose
 * entries work out a number from the model, the device or the pipeline object, and that number
 * comes back as the return code. Named reads and writes walk a chain of string comparisons, pass
 * their data through the caller's buffer, and hand a key that matches nothing on to the device.
 * The AD-offset keys go through a pair of EEPROM helpers that must agree on one framed record.
 */
#include "settings/saved_keys.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/global_config.h"
#include "base/log.h"
#include "device/base_impl.h"
#include "pipeline/pl_base.h"
#include "settings/device_caps.h"
#include "store/implcfg.h"
#include "transport/cam.h"
#include "transport/cusb.h"

namespace kov::settings {
namespace {

using C = Capability;

// The record does not store the payload's length, so the end marker is found only by a reader that
// asks for the length that was written.
constexpr uint8_t kAdStart[3] = {0x24, 0x31, 0x41};
constexpr uint8_t kAdEnd[3] = {0x23, 0x32, 0x44};
// 3 marker bytes, up to 14 bytes of payload and 3 more marker bytes fill the record exactly.
constexpr size_t kAdRecordBytes = 20;

// Whether the device lists special pixel formats for any resolution.
bool HasEpf(transport::Cam& cam, const Model& m) {
  // A model without preview rows skips the loop and answers false; otherwise the first non-empty
  // list ends the search.
  for (uint32_t r = 0; r < m.info.previewCount; ++r)
    if (!cam.GetEpfFormat(static_cast<uint8_t>(r)).empty()) return true;
  return false;
}

// The rows of the still table: the model's still rows after its preview rows, or its
// extra still sizes.
uint32_t StillRows(const Model& m) { return m.resolutionRows ? m.info.stillCount : m.extraCount; }
// The index is not checked here, so a caller compares it with StillRows first. In the shared table
// the still rows follow the previews: with 3 preview rows, still index 1 is row 4. Null means the
// model has neither table.
const ResolutionRow* StillRow(const Model& m, uint32_t index) {
  if (m.resolutionRows) return &m.resolutionRows[m.info.previewCount + index];
  return m.extraRows ? &m.extraRows[index] : nullptr;
}

using Answer = Status (*)(device::BaseImpl& h);
struct CapabilityKey {
  const char* key;
  Answer answer;
};

// Wraps an expression into an answer that sees the model, the device and the pipeline object as m,
// cam and pl. Both pointers are dereferenced before the expression runs, so both objects must
// exist even for a key that reads the model alone. The cast turns a condition into 1 or 0, and the
// void casts quiet warnings about names an expression leaves unused.
#define KOV_ANSWER(expr)              \
  [](device::BaseImpl& h) -> Status { \
    const Model& m = h.model();       \
    transport::Cam& cam = *h.cam();   \
    pipeline::PlBase& pl = *h.pl();   \
    (void)m, (void)cam, (void)pl;     \
    return static_cast<Status>(expr); \
  }

const CapabilityKey kCapabilityKeys[] = {
    {"triggermix", KOV_ANSWER(HasCap(cam.GetCaps(), kCapTriggerMix))},
    {"nosupportbandwidth", KOV_ANSWER(m.hasAny(Bits({C::Transport51, C::Transport52})))},
    {"supportbandwidth", KOV_ANSWER(!m.hasAny(Bits({C::Transport51, C::Transport52})))},
    {"issupportgain", KOV_ANSWER(m.gain.max > m.gain.min)},
    {"islooptriggersupport", KOV_ANSWER(HasCap(cam.GetCaps(), kCapLoopTrigger))},
    {"supportenisp", KOV_ANSWER(((cam.GetIspOffset().size() / 2) & 0x7FFF) != 0)},
    {"supportae", KOV_ANSWER(HasCap(cam.GetCaps(), kCapHardwareAe))},
    {"usm", KOV_ANSWER(HasCap(cam.GetCaps(), kCapCameraSharpening))},
    {"usecpulut", KOV_ANSWER(HasCap(cam.GetCaps(), kCapNoIdentityGamma))},
    {"is2630", KOV_ANSWER(pl.Is2630())},
    {"defres", KOV_ANSWER(m.defaultResolution)},
    {"defpixelformat", KOV_ANSWER(m.defaultPixelFormat)},
    {"deflownoise", KOV_ANSWER(m.lowNoiseDefault)},
    {"defhighfullwell", KOV_ANSWER(m.highFullWellDefault)},
    {"deflowpower", KOV_ANSWER(m.lowPowerDefault)},
    {"lowpowertime", KOV_ANSWER(m.lowPowerExpoTime)},
    // No model of this build keeps a default cooler state: the cooler starts off.
    {"deftec", KOV_ANSWER(0)},
    {"defskip", KOV_ANSWER(m.defaultBinSkip)},
    {"defdenoise", KOV_ANSWER(m.denoiseDefault)},
    {"defcg", KOV_ANSWER(m.conversionGainDefault)},
    {"defspeed", KOV_ANSWER(m.defaultSpeed)},
    {"defAntiShutter", KOV_ANSWER(m.antiShutterDefault)},
    {"defReadout", KOV_ANSWER(m.readoutDefault)},
    {"deftriggercancelmode", KOV_ANSWER(m.defaultTriggerCancel)},
    {"defusm", KOV_ANSWER(m.sharpeningDefault)},
    {"deffanspeed", KOV_ANSWER(m.fanDefault)},
    {"defHdrK", KOV_ANSWER(pl.hdrDefaults[0])},
    {"defHdrB", KOV_ANSWER(pl.hdrDefaults[1])},
    {"defHdrThreshold", KOV_ANSWER(pl.hdrDefaults[2])},
    {"deftectarget",
     KOV_ANSWER(h.cfg() && h.cfg()->defTecTarget >= kTecTargetLowest ? h.cfg()->defTecTarget : m.tecTarget.def)},
    {"defCDS", KOV_ANSWER(m.cdsDefault)},
    {"maxCDS", KOV_ANSWER(m.cdsMax)},
    {"defAntiBlooming", KOV_ANSWER(m.antiBloomingDefault)},
    {"defectnum", KOV_ANSWER(m.countTotal)},
    {"isepf", KOV_ANSWER(HasEpf(cam, m))},
    {"voltagebiasdef", KOV_ANSWER(m.voltageBias.max == 0 ? kNotImplemented : Status{pl.voltageBias[1]})},
    // The byte of that name is passed through; no model of this build sets it.
    {"zkdx", KOV_ANSWER(0)},
    {"stillnum", KOV_ANSWER(StillRows(m))},
    {"hidpayload", KOV_ANSWER(m.hidDevice ? 61 : 0)},
};

#undef KOV_ANSWER

// The index counts 32-bit slots, not bytes: index 5 fills bytes 20 to 23. Copying bytewise puts no
// alignment demand on the caller's buffer.
void PutU32(uint8_t* out, size_t index, uint32_t v) { std::memcpy(out + 4 * index, &v, 4); }

}  // namespace

// A null key gives kInvalidArg here, while QueryName and SetName give kPointer for one. The value
// and the error share the return code.
Status QueryCapability(device::BaseImpl& handle, const char* key) {
  if (!key) return kInvalidArg;
  for (const CapabilityKey& k : kCapabilityKeys)
    if (std::strcmp(k.key, key) == 0) return k.answer(handle);
  return kInvalidArg;
}

Status QueryName(device::BaseImpl& handle, const char* key, void* buffer, int32_t argument) {
  if (!key) return kPointer;
  const Model& m = handle.model();
  transport::Cam& cam = *handle.cam();
  pipeline::PlBase& pl = *handle.pl();
  const std::string_view k = key;
  auto* out = static_cast<uint8_t*>(buffer);
  if (k == "checkepf") {
    // Looks in the list of the current resolution and reports 0 for a listed format and 1 for an
    // unlisted one, the reverse of the yes and no of the keys below.
    const std::vector<uint8_t> list = cam.GetEpfFormat(pl.resolution);
    if (list.empty()) return 1;
    return std::find(list.begin(), list.end(), static_cast<uint8_t>(argument)) != list.end() ? 0 : 1;
  }
  if (k == "revision" || k == "bootloader") return cam.bReadPtr(key, buffer, argument);
  if (k == "isfx5") return HasCap(cam.GetCaps(), kCapFx5) ? 1 : 0;
  if (k == "hid") return m.hidDevice ? 1 : 0;
  // The keys above answer through the return code or leave the buffer to the device; those below
  // write into it, so a key that needs no buffer belongs above this test.
  if (!buffer) return kPointer;
  if (k == "cls") {
    const char* code = m.modelCode ? m.modelCode : "";
    std::memcpy(out, code, std::strlen(code) + 1);
    return kOk;
  }
  // Null for a camera that is not on USB; the keys that need USB counters or versions then ask the
  // device by name instead.
  auto* usb = dynamic_cast<transport::CUsb*>(&cam);
  if (k == "stat") {
    if (!usb) return cam.bReadPtr(key, buffer, argument);
    // The caller's buffer must hold 64 bytes, that is 16 slots. The slots not filled below read as
    // zero.
    std::memset(out, 0, 64);
    const device::StreamStats s = handle.stream().stats();
    PutU32(out, 0, s.grabOk);
    PutU32(out, 1, s.grabRetry);
    PutU32(out, 2, s.grabError);
    // The sequence gaps and direct retries are not counted by this build.
    PutU32(out, 5, usb->badPacketCount.load());
    return kOk;
  }
  if (k == "colormatrix") {
    std::memcpy(out, m.colorMatrix.data(), sizeof m.colorMatrix);
    return kOk;
  }
  if (k == "wbgain") {
    for (size_t i = 0; i < 3; ++i) PutU32(out, i, m.wbGains[i]);
    return kOk;
  }
  if (k == "triggertimeout") {
    for (size_t i = 0; i < 3; ++i) PutU32(out, i, m.triggerTimeouts[i]);
    return kOk;
  }
  if (k == "fpgaversion") {
    if (!usb) return cam.bReadPtr(key, buffer, 0);
    uint16_t version = 0;
    const Status s = usb->GetDeviceVersion(&version);
    if (Failed(s)) return s;
    // The high byte comes first: 0x0103 prints as 1.3. The longest result, 255.255, fits the 16
    // bytes with its terminator.
    std::snprintf(static_cast<char*>(buffer), 16, "%hu.%hu", static_cast<unsigned short>(version >> 8),
                  static_cast<unsigned short>(version & 0xFF));
    return s;
  }
  if (k == "adoffset") return GRdAdOffset(cam, out, static_cast<uint8_t>(argument));
  if (k == "fpga") {
    // Read into a local first, so a failed read leaves the caller's buffer untouched.
    uint16_t value = 0;
    const Status s = cam.bReadReg(static_cast<uint16_t>(argument), &value);
    if (Succeeded(s)) std::memcpy(out, &value, sizeof value);
    return s;
  }
  if (k == "defect") return cam.bReadDefect(static_cast<uint32_t>(argument), out);
  if (k == "~defect") {
    // One slot for each defect table, so the buffer needs 4 * countTotal bytes. A table that is
    // absent counts as 0 points.
    for (uint32_t i = 0; i < m.countTotal; ++i) {
      const auto table = pl.defects.Table(i);
      PutU32(out, i, table ? static_cast<uint32_t>(table->points.size()) : 0);
    }
    return kOk;
  }
  if (k == "epf") {
    const std::vector<uint8_t> list = cam.GetEpfFormat(static_cast<uint8_t>(argument));
    if (list.empty()) return kNotImplemented;
    std::memcpy(out, list.data(), list.size());
    return static_cast<Status>(list.size());
  }
  if (k == "stillratio") {
    const uint32_t index = static_cast<uint32_t>(argument);
    // A negative argument turns into a large unsigned index and fails the comparison, so StillRow
    // is reached only with an index inside its table.
    const ResolutionRow* row = index < StillRows(m) ? StillRow(m, index) : nullptr;
    if (!row) return kInvalidArg;
    PutU32(out, 0, row->binning);
    PutU32(out, 1, row->divisor);
    return kOk;
  }
  if (k == "ispoffset") {
    const std::vector<int16_t> offsets = cam.GetIspOffset();
    // At most 32 offsets are handed out: 40 of them make 80 bytes, of which 64 are copied. The
    // return code is the number of bytes written.
    const size_t bytes = std::min<size_t>(offsets.size() * sizeof(int16_t), 64);
    if (bytes == 0) return kNotImplemented;
    std::memcpy(out, offsets.data(), bytes);
    return static_cast<Status>(bytes);
  }
  return cam.bReadPtr(key, buffer, argument);
}

Status SetName(device::BaseImpl& handle, const char* key, const void* data, int32_t argument) {
  if (!key) return kPointer;
  transport::Cam& cam = *handle.cam();
  const std::string_view k = key;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (k == "adoffset" || k == "~adoffset") {
    if (!data) return kPointer;
    const Status s = GWrAdOffset(cam, {bytes, static_cast<uint8_t>(argument)});
    // Plain adoffset ends with the EEPROM write. The key with the tilde also gives the offset to
    // the device at once, but only for a payload of exactly one 16-bit word.
    if (Failed(s) || k == "adoffset") return s;
    if (argument != 2) return kOk;
    int16_t word;
    std::memcpy(&word, bytes, sizeof word);
    return cam.bSetAdOffset(word);
  }
  // Non-zero switches the delivery's frame-rate limiter off, zero on again.
  if (k == "framerate") {
    handle.stream().rateLimiterOff.store(argument != 0);
    return kOk;
  }
  if (k == "defect") return cam.bWriteDefect(static_cast<uint32_t>(argument), bytes);
  if (k == "fpga") {
    if (!data) return kPointer;
    uint16_t words[2];
    // The data is two 16-bit words, the register address and then its value, 4 bytes in all.
    std::memcpy(words, bytes, sizeof words);
    return cam.bWriteReg(words[0], words[1]);
  }
  return cam.bWritePtr(key, data, argument);
}

// A payload of 10 00 is stored as 24 31 41 10 00 23 32 44 followed by 12 zeros. All 20 bytes are
// written each time, so nothing of a longer earlier payload remains.
Status GWrAdOffset(transport::Cam& cam, std::span<const uint8_t> payload) {
  static constexpr const char* kTag = "GWrAdOffset";
  if (payload.size() > kAdOffsetMaxPayload) {
    KOV_LOG(Error, "%s: too long, must not excceed %u", kTag, kAdOffsetMaxPayload);
    return kInvalidArg;
  }
  std::array<uint8_t, kAdRecordBytes> record{};
  std::copy(std::begin(kAdStart), std::end(kAdStart), record.begin());
  std::copy(payload.begin(), payload.end(), record.begin() + 3);
  std::copy(std::begin(kAdEnd), std::end(kAdEnd), record.begin() + 3 + payload.size());
  const Status s = cam.bWrEEPROM(kAdOffsetAddress, record.data(), kAdRecordBytes);
  KOV_LOG(Debug, "%s: write eeprom, hr = 0x%08x", kTag, static_cast<unsigned>(s));
  if (Succeeded(s)) KOV_LOG(Debug, "%s: hr = 0x%08x", kTag, static_cast<unsigned>(s));
  return s;
}

// The length must be the one the payload was written with. For a 2-byte payload the end marker
// starts at byte 5; asking for 4 bytes looks for it at byte 7 and gives kBadData. The caller's
// buffer is written only after both markers match.
Status GRdAdOffset(transport::Cam& cam, uint8_t* payload, uint32_t length) {
  static constexpr const char* kTag = "GRdAdOffset";
  std::array<uint8_t, kAdRecordBytes> record{};
  const Status s = cam.bRdEEPROM(kAdOffsetAddress, record.data(), kAdRecordBytes);
  if (Failed(s)) {
    KOV_LOG(Debug, "%s: read eeprom, hr = 0x%08x", kTag, static_cast<unsigned>(s));
    return s;
  }
  // The length is tested first: with at most 14 the end marker ends at byte 20, so the comparisons
  // after it stay inside the record.
  const bool valid = length <= kAdOffsetMaxPayload &&
                     std::equal(std::begin(kAdStart), std::end(kAdStart), record.begin()) &&
                     std::equal(std::begin(kAdEnd), std::end(kAdEnd), record.begin() + 3 + length);
  if (!valid) {
    KOV_LOG(Debug, "%s: crc err", kTag);
    return kBadData;
  }
  std::memcpy(payload, record.data() + 3, length);
  return kOk;
}

}  // namespace kov::settings
