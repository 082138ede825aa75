// The picture setters: how frames are rendered. Each checks its range, changes the
// parameter block under the parameter lock or a field of the pipeline front, rebuilds
// the tables that depend on it (published whole, so a frame keeps the set it took)
// and, where the camera does the work, sends the value to it.
//
// A value that the camera refused is not kept: the next call with it sends it again.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "base/global_config.h"
#include "base/log.h"
#include "imaging/hue_saturation.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_params.h"
#include "pipeline/pl_setter_support.h"
#include "store/implcfg.h"
#include "transport/cam.h"

namespace kov::pipeline {

using setter::DeviceCaps;
using setter::WithEngine;
namespace devcap = setter::devcap;

namespace {

// ApplyColorMatrix uses it twice: as the floor for the first matrix element and as the distance
// from the identity that still counts as none.
constexpr double kEpsilon = 1.1920928955078125e-7;  // 2^-23
// This mode sends only the region to the camera. The stored level mode and the settings store keep
// what they had.
constexpr uint16_t kLevelRegionOnly = 65535;
// The camera is never told this number: it gets mode 0 with the neutral range 0 to 255, and the
// pipeline's level tables do the work.
constexpr uint16_t kLevelManualInPipeline = 65534;
constexpr uint16_t kUsmMaxStrength = 500;
constexpr uint8_t kUsmMaxRadius = 10;
constexpr uint8_t kUsmDefaultRadius = 2;

// Answers a status, not a yes or no: kOk means that the value lies in the range, both ends
// included. If `hi` is below `lo`, no value passes, so a gamma limit under 20 makes SetGamma
// refuse everything.
Status OutOfRange(const char* tag, int32_t value, int32_t lo, int32_t hi) {
  if (value >= lo && value <= hi) return kOk;
  KOV_LOG(Debug, "%s: out of range, %d, [%d, %d]", tag, value, lo, hi);
  return kInvalidArg;
}

int32_t MaxGamma() { return Config().MaxGamma.load(std::memory_order_relaxed); }

// Stores hue, saturation and brightness (not on mono models) and rebuilds the matrix
// and, when the brightness changed, the curve table.
template <class T>
void PL_SetHSB(PLEngine<T>& e, const imaging::HsbParams& given) {
  // Declared outside the locked block because the answer of SetHsb decides, after the lock is
  // released, which tables are rebuilt.
  imaging::HsbUpdate update;
  {
    std::lock_guard lock(e.paramLock);
    imaging::HsbParams stored{e.cfg.hue, e.cfg.saturation, e.cfg.brightness};
    // SetHsb works on the copy in `stored`, which is then written back whole. Reading, changing
    // and writing back happen under one hold of the lock, so no other setter can slip in between
    // and lose its value.
    update = imaging::SetHsb(stored, given, e.model->has(Capability::Mono));
    e.cfg.hue = stored.hue;
    e.cfg.saturation = stored.saturation;
    e.cfg.brightness = stored.brightness;
  }
  if (update == imaging::HsbUpdate::kNone) return;
  CalcHsbMatrix(e);
  if (update == imaging::HsbUpdate::kMatrixAndCurve) UpdateLut(e);
}

// The sharpening of the pipeline's own stage: nothing set when out of range.
template <class T>
Status PL_SetUSM(PLEngine<T>& e, uint16_t strength, uint8_t radius, uint8_t threshold) {
  KOV_LOG(Debug, "%s: strength = %d, radius = %d, threshold = %d", "PL_SetUSM", strength, radius, threshold);
  // SetUSM has checked these limits already, but SetUsm passes the stored fields on without a
  // check of its own, so the stage guards itself here.
  if (strength > kUsmMaxStrength || radius > kUsmMaxRadius) return kInvalidArg;
  // The three values change under one hold of the lock, so whoever reads them under it gets a
  // strength, radius and threshold that belong together.
  std::lock_guard lock(e.paramLock);
  e.usmStrength = strength;
  e.usmRadius = radius == 0 ? kUsmDefaultRadius : radius;
  e.usmThreshold = threshold;
  return kOk;
}

// The two answers stay apart because SetUSM takes its fields back only when the camera refused,
// while an answer from the pipeline's stage is just passed on.
struct UsmResult {
  Status device = kOk;  // the camera's answer, kOk when not asked
  Status result = kOk;
};

// Sharpening goes to the camera when it can and the settings choose it; the pipeline's
// own stage is switched off then, and the camera's is switched off otherwise.
UsmResult ApplySharpening(PlBase& pl) {
  // Without a settings store the selector is 0, which leaves the sharpening to the pipeline. Only
  // the value 1 picks the camera.
  const uint32_t selector = pl.cfg ? pl.cfg->usmSelect : 0;
  KOV_LOG(Debug, "%s: %d", "SetUsm", static_cast<int>(selector));
  const bool cameraCan = (DeviceCaps(pl) & devcap::kCameraSharpening) != 0;
  const bool inCamera = cameraCan && selector == 1;
  UsmResult r;
  if (pl.DeviceReady() && cameraCan)
    r.device = pl.device->bSetUsm(inCamera ? pl.sharpenStrength : 0, pl.sharpenRadius, pl.sharpenThreshold);
  // Just one side gets the strength, so a frame is not sharpened twice. With strength 120 and
  // `inCamera` the camera gets 120 and the pipeline 0; otherwise the pipeline gets 120 and a
  // camera that can sharpen gets 0.
  const uint16_t strength = inCamera ? 0 : pl.sharpenStrength;
  const bool found =
      WithEngine(pl, [&](auto& e) { r.result = PL_SetUSM(e, strength, pl.sharpenRadius, pl.sharpenThreshold); });
  if (!found) r.result = kUnexpected;
  return r;
}

// Each pair passes through StoreLevelPair and is read back from the scratch range, so the block
// holds what that helper made of it. The caller holds the parameter lock and rebuilds the level
// tables afterwards.
void SetChannelLevels(PLConfigT& cfg, const uint16_t* low, const uint16_t* high) {
  for (int c = 0; c < 4; ++c) {
    imaging::LevelRange range;
    imaging::StoreLevelPair(range, c, static_cast<uint8_t>(low[c]), static_cast<uint8_t>(high[c]));
    cfg.levelLow[c] = range.low[c];
    cfg.levelHigh[c] = range.high[c];
  }
}

// Channel 0 lands in the lowest byte: levels 1, 2, 3, 4 give 0x04030201. Widening to unsigned
// before the shift keeps the top byte out of the sign bit while shifting; a channel 3 level of 128
// or more makes the final number negative, so four times 255 is saved as -1.
int32_t PackLevels(const uint8_t* v) {
  return static_cast<int32_t>(uint32_t{v[0]} | uint32_t{v[1]} << 8 | uint32_t{v[2]} << 16 | uint32_t{v[3]} << 24);
}

// The bottom (`fromTop` false) or top level of one histogram of fractions: bins are
// added while that brings the sum nearer to 0.6 percent.
int LevelEdge(const std::array<float, 256>& h, bool fromTop) {
  // With bins 0.002, 0.003 and 0.004 at the edge, the sum goes to 0.002 and 0.005; a third bin
  // would give 0.009, which is 0.003 away instead of 0.001, so the scan stops at n = 2. The bottom
  // level is then 2, or the top level 253.
  constexpr double kClip = 0.006;
  float s = 0;
  int n = 0;
  const int limit = fromTop ? 256 : 255;
  while (n < limit) {
    const float next = h[fromTop ? 255 - n : n];
    // The comparison is strict, so a bin that leaves the distance unchanged is still passed over.
    // That is how empty bins at the edge are skipped.
    if (std::fabs(static_cast<double>(s) + next - kClip) > std::fabs(static_cast<double>(s) - kClip)) break;
    s += next;
    ++n;
  }
  if (fromTop) return n >= 256 ? 255 : 255 - n;
  // The bottom scan looks at bins 0 to 254 only. With everything in bin 255 it runs through and
  // answers 0, while the top scan stops at once with 255, so such a histogram keeps the whole
  // range.
  return n >= 255 ? 0 : n;
}

}  // namespace

// ---- Hue, saturation, brightness, contrast, gamma ----

Status PlBase::SetHue(int32_t value) {
  KOV_LOG(Debug, "%s: %d", "SetHue", value);
  if (const Status s = OutOfRange("SetHue", value, -180, 180); Failed(s)) return s;
  // The lambda is generic because the engine is a template. WithEngine answers false when there is
  // no engine to run it on, and the setter reports that as kUnexpected.
  const bool found = WithEngine(*this, [&](auto& e) {
    imaging::HsbParams p;
    {
      // Hue, saturation and brightness are set as a group, so the two that stay are read from the
      // block first. The lock ends with this small block because PL_SetHSB takes it itself.
      std::lock_guard lock(e.paramLock);
      p = {value, e.cfg.saturation, e.cfg.brightness};
    }
    PL_SetHSB(e, p);
  });
  return found ? kOk : kUnexpected;
}

Status PlBase::SetSaturation(int32_t value) {
  KOV_LOG(Debug, "%s: %d", "SetSaturation", value);
  if (const Status s = OutOfRange("SetSaturation", value, 0, 255); Failed(s)) return s;
  const bool found = WithEngine(*this, [&](auto& e) {
    imaging::HsbParams p;
    {
      std::lock_guard lock(e.paramLock);
      p = {e.cfg.hue, value, e.cfg.brightness};
    }
    PL_SetHSB(e, p);
  });
  return found ? kOk : kUnexpected;
}

// Unlike hue and saturation, a changed brightness also reaches the curve table, which PL_SetHSB
// rebuilds after the matrix.
Status PlBase::SetBrightness(int32_t value) {
  KOV_LOG(Debug, "%s: %d", "SetBrightness", value);
  if (const Status s = OutOfRange("SetBrightness", value, -255, 255); Failed(s)) return s;
  const bool found = WithEngine(*this, [&](auto& e) {
    imaging::HsbParams p;
    {
      std::lock_guard lock(e.paramLock);
      p = {e.cfg.hue, e.cfg.saturation, value};
    }
    PL_SetHSB(e, p);
  });
  return found ? kOk : kUnexpected;
}

namespace {

// Contrast and gamma share the curve table; each setter brings the other into range.
template <class T>
Status SetContrastGamma(PLEngine<T>& e, int32_t contrast, int32_t gamma) {
  {
    std::lock_guard lock(e.paramLock);
    // Both values have to match for kFalse. A call that repeats the contrast still rebuilds the
    // curve when the caller had to clamp the stored gamma.
    if (contrast == e.cfg.contrast && gamma == e.cfg.gamma) return kFalse;
    e.cfg.contrast = contrast;
    e.cfg.gamma = gamma;
  }
  UpdateLut(e);
  KOV_LOG(Debug, "%s: %d, %d", "PL_SetContrastGamma", contrast, gamma);
  return kOk;
}

}  // namespace

Status PlBase::SetContrast(int32_t value) {
  KOV_LOG(Debug, "%s: %d", "SetContrast", value);
  if (const Status s = OutOfRange("SetContrast", value, -255, 255); Failed(s)) return s;
  // Holds when there is no pipeline object, since the lambda then does not run and nothing else
  // assigns the result.
  Status result = kUnexpected;
  WithEngine(*this, [&](auto& e) {
    int32_t gamma;
    {
      std::lock_guard lock(e.paramLock);
      // The upper bound is held at 20 or more because std::clamp is undefined when its bounds are
      // reversed. With a limit of 180 a stored gamma of 250 becomes 180 here and is written back
      // together with the new contrast.
      gamma = std::clamp(e.cfg.gamma, 20, std::max(20, MaxGamma()));
    }
    result = SetContrastGamma(e, value, gamma);
  });
  if (result == kFalse) KOV_LOG(Debug, "%s: sfalse, %d", "SetContrast", value);
  return result;
}

Status PlBase::SetGamma(int32_t value) {
  KOV_LOG(Debug, "%s: %d", "SetGamma", value);
  // Read once, so the range check, its log text and the later use work with the same limit even if
  // the global setting changes meanwhile.
  const int32_t maxGamma = MaxGamma();
  if (const Status s = OutOfRange("SetGamma", value, 20, maxGamma); Failed(s)) return s;
  Status result = kUnexpected;
  WithEngine(*this, [&](auto& e) {
    int32_t contrast;
    {
      std::lock_guard lock(e.paramLock);
      contrast = std::clamp(e.cfg.contrast, -255, 255);
    }
    result = SetContrastGamma(e, contrast, std::min(value, maxGamma));
  });
  if (result == kFalse) KOV_LOG(Debug, "%s: sfalse, %d", "SetGamma", value);
  return result;
}

// ---- Monochrome, negative, rotation ----

Status PlBase::SetMonochrome(uint8_t on) {
  KOV_LOG(Debug, "%s: %d", "SetMonochrome", on);
  const bool found = WithEngine(*this, [&](auto& e) {
    // A mono model keeps its block as it is, yet the call still succeeds and the hook below still
    // runs.
    if (!model->has(Capability::Mono)) {
      std::lock_guard lock(e.paramLock);
      e.cfg.monochrome = on;
    }
    KOV_LOG(Debug, "%s: %d", "PL_SetMono", on);
  });
  if (!found) return kUnexpected;
  // Called after the lambda has ended, so the hook runs without the parameter lock. It also runs
  // when the value was the same as before.
  if (hooks.onChromeChanged) hooks.onChromeChanged();
  return kOk;
}

Status PlBase::SetNegative(bool on) {
  KOV_LOG(Debug, "%s: %d", "SetNegative", on);
  const bool found = WithEngine(*this, [&](auto& e) {
    std::lock_guard lock(e.paramLock);
    // The flag word is shared with rotation, defect correction and conversion gain. Changing one
    // bit is a read and a write, so both need the lock or another setter's bit could be lost.
    e.cfg.flags = on ? (e.cfg.flags | kCfgNegative) : (e.cfg.flags & ~kCfgNegative);
    KOV_LOG(Debug, "%s: %d", "PL_SetNegative", on);
  });
  return found ? kOk : kUnexpected;
}

void PlBase::PL_SetRotate(uint32_t degrees) {
  WithEngine(*this, [&](auto& e) {
    KOV_LOG(Debug, "%s: %d", "PL_SetRotate", static_cast<int>(degrees));
    // An angle other than 90, 180 or 270 gives no bit and so turns the rotation off.
    const uint32_t bit = degrees == 90    ? kCfgRotate90
                         : degrees == 180 ? kCfgRotate180
                         : degrees == 270 ? kCfgRotate270
                                          : 0;
    std::lock_guard lock(e.paramLock);
    // The old rotation bits are cleared before the new one goes in; otherwise a change from 90 to
    // 270 would leave two of them set.
    e.cfg.flags = (e.cfg.flags & ~kCfgRotateMask) | bit;
  });
}

// ---- Pseudo colour ----

namespace {

// Shared checks of the pseudo-colour setters; `store` changes the block and answers
// whether anything changed.
template <class Store>
Status SetPseudo(PlBase& pl, const char* tag, Store&& store) {
  Status result = kUnexpected;
  WithEngine(pl, [&](auto& e) {
    // An engine with one component per pixel has no pseudo colour here; the block is not touched.
    if (e.components == 1) {
      result = kNotImplemented;
      return;
    }
    bool changed;
    {
      std::lock_guard lock(e.paramLock);
      // The comparison and the change run inside the same hold of the lock. The table is rebuilt
      // after the release, and only when `store` answered true.
      changed = store(e.cfg);
    }
    if (!changed) {
      KOV_LOG(Debug, "%s: sfalse", tag);
      result = kFalse;
      return;
    }
    CalcPseudoColor(e);
    result = kOk;
  });
  return result;
}

// Marks a colour as given. The setters refuse a value with anything in its top byte, so the bit is
// free: black is stored as 0x80000000 and stays distinct from a plain 0.
constexpr uint32_t kPseudoColourSet = 0x80000000u;

}  // namespace

Status PlBase::SetPseudoStart(uint32_t rgb) {
  KOV_LOG(Debug, "%s: 0x%08x", "SetPseudoStart", rgb);
  if (rgb >> 24) {
    KOV_LOG(Debug, "%s: out of range, 0x%08x", "SetPseudoStart", rgb);
    return kInvalidArg;
  }
  return SetPseudo(*this, "SetPseudoStart", [&](PLConfigT& c) {
    if (c.pseudoStart == (rgb | kPseudoColourSet)) return false;
    c.pseudoStart = rgb | kPseudoColourSet;
    return true;
  });
}

Status PlBase::SetPseudoEnd(uint32_t rgb) {
  KOV_LOG(Debug, "%s: 0x%08x", "SetPseudoEnd", rgb);
  if (rgb >> 24) {
    KOV_LOG(Debug, "%s: out of range, 0x%08x", "SetPseudoEnd", rgb);
    return kInvalidArg;
  }
  return SetPseudo(*this, "SetPseudoEnd", [&](PLConfigT& c) {
    if (c.pseudoEnd == (rgb | kPseudoColourSet)) return false;
    c.pseudoEnd = rgb | kPseudoColourSet;
    return true;
  });
}

Status PlBase::SetPseudoEnable(int32_t palette) {
  KOV_LOG(Debug, "%s: %hhu", "SetPseudoEnable", static_cast<uint8_t>(palette));
  if (const Status s = OutOfRange("SetPseudoEnable", palette, -1, 27); Failed(s)) return s;
  // The palette is kept as a byte, so -1 is stored as 255 and 0 to 27 as they are. The comparison
  // below has to use this byte, not the signed argument.
  const auto byte = static_cast<uint8_t>(palette);
  return SetPseudo(*this, "SetPseudoEnable", [&](PLConfigT& c) {
    if (c.pseudoPalette == byte) return false;
    c.pseudoPalette = byte;
    return true;
  });
}

// ---- Auto-exposure target ----

Status PlBase::SetAutoExpoTarget(uint8_t target) {
  KOV_LOG(Debug, "%s: %hhu", "SetAutoExpoTarget", target);
  if (target < 16 || target > 220) {
    KOV_LOG(Debug, "%s: out of range, %hhu, [%d, %d]", "SetAutoExpoTarget", target, 16, 220);
    return kInvalidArg;
  }
  Status result = kUnexpected;
  WithEngine(*this, [&](auto& e) {
    uint8_t previous;
    {
      std::lock_guard lock(e.paramLock);
      previous = e.cfg.aeTarget;
      // Leaving here keeps the auto-exposure state alone, so repeating the same target does not
      // restart its delay.
      if (previous == target) {
        KOV_LOG(Debug, "%s: sfalse, %hhu", "SetAutoExpoTarget", target);
        result = kFalse;
        return;
      }
      // The state is reset in the same locked step as the target changes, so a holder of the lock
      // never meets the new target with the old status and delay.
      e.ae.status = 0;
      e.ae.delay = model->autoExpoStep - 1;
      e.cfg.aeTarget = target;
    }
    KOV_LOG(Debug, "%s: %hhu", "PL_SetAutoExpoTarget", target);
    result = kOk;
    if (setter::HwAeOn(e) && e.hwAe.setTarget) {
      // The camera is asked without the parameter lock held. If it refuses, the lock is taken
      // again and only the target goes back; status and delay keep their reset values.
      if (const Status s = e.hwAe.setTarget(target); Failed(s)) {
        std::lock_guard lock(e.paramLock);
        e.cfg.aeTarget = previous;
        result = s;
      }
    }
  });
  return result;
}

// ---- Noise reduction and sharpening ----

Status PlBase::SetDenoise(uint8_t level) {
  KOV_LOG(Debug, "%s: %hhu", "SetDenoise", level);
  if (level == denoise) {
    KOV_LOG(Debug, "%s: sfalse, %hhu", "SetDenoise", level);
    return kFalse;
  }
  const uint8_t previous = denoise;
  // The field changes before the camera is asked and goes back on a refusal. Left in place, a
  // refused level would match the next call's level and end it with kFalse instead of sending it
  // again.
  denoise = level;
  KOV_LOG(Debug, "%s: %hhu", "PSetDenoise", level);
  // Stays kFalse when the camera is not ready. The level is then still kept in the field and
  // written to the settings store.
  Status s = kFalse;
  if (DeviceReady()) s = device->bSetDenoise(level);
  if (Failed(s)) {
    denoise = previous;
    return s;
  }
  if (cfg) cfg->putUchar("Denoise", level);
  return s;
}

Status PlBase::SetUSM(uint32_t packed) {
  KOV_LOG(Debug, "%s: %d", "SetUSM", static_cast<int>(packed));
  // Strength sits in bits 0 to 15, radius in 16 to 23 and threshold in 24 to 31: 0x05030078 means
  // strength 120, radius 3, threshold 5.
  const auto strength = static_cast<uint16_t>(packed & 0xFFFF);
  auto radius = static_cast<uint8_t>((packed >> 16) & 0xFF);
  const auto threshold = static_cast<uint8_t>(packed >> 24);
  if (strength > kUsmMaxStrength || radius > kUsmMaxRadius) return kInvalidArg;
  // The default goes in before the comparison, so radius 0 and radius 2 count as the same setting.
  if (radius == 0) radius = kUsmDefaultRadius;
  if (strength == sharpenStrength && radius == sharpenRadius && threshold == sharpenThreshold) {
    KOV_LOG(Debug, "%s: sfalse", "SetUSM");
    return kFalse;
  }
  const uint16_t oldStrength = sharpenStrength;
  const uint8_t oldRadius = sharpenRadius, oldThreshold = sharpenThreshold;
  // The fields must hold the new values before the call, because ApplySharpening takes them from
  // the object and not as arguments.
  sharpenStrength = strength;
  sharpenRadius = radius;
  sharpenThreshold = threshold;
  const UsmResult r = ApplySharpening(*this);
  if (Failed(r.device)) {
    sharpenStrength = oldStrength;
    sharpenRadius = oldRadius;
    sharpenThreshold = oldThreshold;
    return r.device;
  }
  if (cfg) {
    cfg->putUshort("UsmStrength", strength);
    cfg->putUchar("UsmRadius", radius);
    cfg->putUchar("UsmThreshold", threshold);
  }
  return r.result;
}

// Applies the stored sharpening again, without changing or saving it. A refusal by the camera is
// reported ahead of the pipeline's answer.
Status PlBase::SetUsm() {
  const UsmResult r = ApplySharpening(*this);
  return Failed(r.device) ? r.device : r.result;
}

// ---- Level range ----

Status PlBase::SetLevelRangeV2(uint16_t mode, const int32_t* region, const uint16_t* low, const uint16_t* high) {
  KOV_LOG(Debug, "%s: %hu", "SetLevelRangeV2", mode);
  transport::Region deviceRegion;
  if (region) {
    const FrameSize size = CurrentFrameSize();
    // The signs are tested first, since a negative number cast to unsigned would turn into a huge
    // one.
    if (region[0] < 0 || region[1] < 0 || region[2] < 0 || region[3] < 0 ||
        static_cast<uint32_t>(region[2]) > size.width || static_cast<uint32_t>(region[3]) > size.height) {
      KOV_LOG(Debug, "%s: out of range, %d, %d, %d, %d", "SetLevelRangeV2", region[0], region[1], region[2], region[3]);
      return kInvalidArg;
    }
    for (int i = 0; i < 4; ++i) levelRangeRect[i] = static_cast<uint32_t>(region[i]);
    deviceRegion = {levelRangeRect[0], levelRangeRect[1], levelRangeRect[2], levelRangeRect[3]};
  }
  const transport::Region* given = region ? &deviceRegion : nullptr;
  // The camera takes the range once a stream has prepared it; a stopped one keeps it
  // for the start.
  const bool open = DeviceReady();

  if (!model->has(Capability::LevelRangeHardware)) {
    // Without the camera's own level hardware there are two modes: 1 takes the range once from the
    // current histograms, 0 takes the caller's levels.
    if (mode == 1) {
      CalcLevelRangeAuto();
      return kOk;
    }
    if (mode != 0) return kInvalidArg;
    if (!low || !high) return kPointer;
    const bool found = WithEngine(*this, [&](auto& e) {
      {
        std::lock_guard lock(e.paramLock);
        SetChannelLevels(e.cfg, low, high);
      }
      CalcLevelLut(e);
    });
    return found ? kOk : kUnexpected;
  }

  switch (mode) {
    case kLevelRegionOnly: return open ? device->bWriteLevelRange(kLevelRegionOnly, given, nullptr, nullptr) : kFalse;
    case 1:
    case 2: {
      KOV_LOG(Debug, "%s: %hu", "SetLevelRangeV2", mode);
      // A mode the camera refused is not taken: the frames go on as before.
      if (open) {
        if (const Status s = device->bWriteLevelRange(mode, given, nullptr, nullptr); Failed(s)) return s;
      }
      // Mode 2 is written to the settings store, mode 1 is not; mode 1 clears the two saved
      // results instead.
      if (mode == 2) {
        if (cfg) cfg->putUshort("LevelRange", mode);
      } else {
        // The frame bodies save the camera's next result.
        levelRangeState16 = 0;
        levelRangeState32 = 0;
      }
      levelRangeMode = mode;
      return kOk;
    }
    case 0:
    case kLevelManualInPipeline: {
      if (!low || !high) return kPointer;
      levelRangeMode = mode;
      // Copies of the levels as the block stored them, taken under the lock so that the settings
      // store can be written after its release.
      std::array<uint8_t, 4> lo{}, hi{};
      WithEngine(*this, [&](auto& e) {
        {
          std::lock_guard lock(e.paramLock);
          SetChannelLevels(e.cfg, low, high);
          std::copy(std::begin(e.cfg.levelLow), std::end(e.cfg.levelLow), lo.begin());
          std::copy(std::begin(e.cfg.levelHigh), std::end(e.cfg.levelHigh), hi.begin());
        }
        // In this mode the camera stays neutral and the pipeline applies the range.
        if (mode == kLevelManualInPipeline) CalcLevelLut(e);
      });
      if (cfg) {
        cfg->putUshort("LevelRange", mode);
        cfg->putInt("LevelRangeLow", PackLevels(lo.data()));
        cfg->putInt("LevelRangeHigh", PackLevels(hi.data()));
      }
      KOV_LOG(Debug, "%s: %hu, low = (%hu, %hu, %hu, %hu), high = (%hu, %hu, %hu, %hu)", "SetLevelRangeV2", mode,
              low[0], low[1], low[2], low[3], high[0], high[1], high[2], high[3]);
      // By now the mode, the levels and their keys are in place, so kFalse only says that nothing
      // went to the camera.
      if (!open) return kFalse;
      if (mode == 0) return device->bWriteLevelRange(0, given, low, high);
      // A range of 0 to 255 leaves the values as they are. Sending the caller's levels here would
      // apply the range twice, in the camera and in the pipeline.
      static constexpr uint16_t kNeutralLow[4] = {0, 0, 0, 0};
      static constexpr uint16_t kNeutralHigh[4] = {255, 255, 255, 255};
      return device->bWriteLevelRange(0, given, kNeutralLow, kNeutralHigh);
    }
    default: return kInvalidArg;
  }
}

void PlBase::CalcLevelRangeAuto() {
  if (model->has(Capability::LevelRangeHardware)) return;
  WithEngine(*this, [&](auto& e) {
    std::array<std::array<float, 256>, 4> h;
    {
      std::lock_guard lock(e.statsLock);
      // The histograms are copied so that the statistics lock is free again before the sums and
      // scans begin.
      h = e.histogram;
    }
    // The histograms hold counts; the edges are found on fractions of the total. An
    // empty histogram leaves the whole range.
    int low = 255, high = 0;
    for (auto& hist : h) {
      double total = 0;
      for (float v : hist) total += v;
      if (total <= 0) {
        low = 0;
        high = 255;
        continue;
      }
      for (float& v : hist) v = static_cast<float>(v / total);
      low = std::min(low, LevelEdge(hist, false));
      high = std::max(high, LevelEdge(hist, true));
    }
    KOV_LOG(Debug, "%s: %hhu, %hhu", "CalcLevelRangeAuto", static_cast<uint8_t>(low), static_cast<uint8_t>(high));
    // With the counts in a single bin, say 100, both edges are 100 and the range would have no
    // width, so the whole range is used instead.
    if (high <= low) low = 0, high = 255;
    {
      std::lock_guard lock(e.paramLock);
      for (int c = 0; c < 4; ++c) {
        // The channels share one pair and are therefore stretched alike.
        e.cfg.levelLow[c] = static_cast<uint8_t>(low);
        e.cfg.levelHigh[c] = static_cast<uint8_t>(high);
      }
    }
    CalcLevelLut(e);
  });
}

// ---- Colour matrix ----

void PlBase::ApplyColorMatrix() {
  // A first element of zero or less means that there is no matrix to apply. The engine then keeps
  // its present one, whatever the switch says.
  if (colorMatrix[0] <= kEpsilon) return;
  WithEngine(*this, [&](auto& e) {
    // With the switch off the identity is written to the engine, which replaces a matrix applied
    // earlier.
    std::array<double, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (matrixSwitch) {
      m = colorMatrix;
      for (int r = 0; r < 3; ++r) {
        // A row that sums to 1 keeps greys grey, as equal inputs come out unchanged. The row 1.5,
        // -0.3, -0.1 sums to 1.1 and becomes about 1.364, -0.273, -0.091; a sum within 0.01 of 1
        // is left as given.
        const double sum = m[3 * r] + m[3 * r + 1] + m[3 * r + 2];
        if (std::fabs(sum - 1.0) > 0.01) {
          const double scale = 1.0 / sum;
          for (int c = 0; c < 3; ++c) m[3 * r + c] *= scale;
        }
      }
    }
    bool notIdentity = false;
    // In a 3 x 3 matrix stored by rows, the indices 0, 4 and 8 form the diagonal, hence the test
    // for multiples of 4.
    for (int i = 0; i < 9; ++i) notIdentity |= std::fabs(m[i] - (i % 4 == 0 ? 1.0 : 0.0)) > kEpsilon;
    {
      // Matrix and flag change together, so a reader under the lock never sees the flag of another
      // matrix. CalcHsbMatrix follows because it folds this matrix into the hue and saturation
      // table.
      std::lock_guard lock(e.paramLock);
      e.matrix = m;
      e.matrixNotIdentity = notIdentity;
    }
    CalcHsbMatrix(e);
  });
}

}  // namespace kov::pipeline
