// The picture operations: colour, tone, flips, white and black balance, level range,
// tables, colour matrix, the auxiliary rectangles and vignetting.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/global_config.h"
#include "base/log.h"
#include "device/base_impl.h"
#include "device/handle_support.h"
#include "imaging/vignetting.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_params.h"
#include "store/implcfg.h"
#include "transport/cam.h"

namespace kov::device {
namespace {

// Used below to turn the whole degrees of the vignetting amount into radians.
constexpr double kPi = 3.14159265358979323846;

bool Mono(const Model& m) { return m.has(Capability::Mono); }

void CopyRect(const pipeline::IntRect& in, Rect* out) { *out = Rect{in.left, in.top, in.right, in.bottom}; }

}  // namespace

// ---- Hue, saturation, brightness, contrast, gamma ----

Status BaseImpl::put_Hue(int value) { return Mono(*model_) ? kNotImplemented : pl_->SetHue(value); }
Status BaseImpl::put_Saturation(int value) { return Mono(*model_) ? kNotImplemented : pl_->SetSaturation(value); }
Status BaseImpl::put_Brightness(int value) { return Mono(*model_) ? kNotImplemented : pl_->SetBrightness(value); }
// Contrast and gamma have a meaning on a monochrome sensor too, so they lack the Mono test of the
// three setters above.
Status BaseImpl::put_Contrast(int value) { return pl_->SetContrast(value); }
Status BaseImpl::put_Gamma(int value) { return pl_->SetGamma(value); }

// The getters here share one pattern: refuse a monochrome model where the setting needs colour,
// refuse a null pointer, then read the value from the engine. The comma expression in the lambda
// stores the value first and then yields kOk as the status.
Status BaseImpl::get_Hue(int* value) {
  if (Mono(*model_)) return kNotImplemented;
  if (!value) return kPointer;
  return WithEngine(*pl_, [&](auto& e) { return *value = e.cfg.hue, kOk; });
}
Status BaseImpl::get_Saturation(int* value) {
  if (Mono(*model_)) return kNotImplemented;
  if (!value) return kPointer;
  return WithEngine(*pl_, [&](auto& e) { return *value = e.cfg.saturation, kOk; });
}
Status BaseImpl::get_Brightness(int* value) {
  if (Mono(*model_)) return kNotImplemented;
  if (!value) return kPointer;
  return WithEngine(*pl_, [&](auto& e) { return *value = e.cfg.brightness, kOk; });
}
Status BaseImpl::get_Contrast(int* value) {
  if (!value) return kPointer;
  return WithEngine(*pl_, [&](auto& e) { return *value = e.cfg.contrast, kOk; });
}
Status BaseImpl::get_Gamma(int* value) {
  if (!value) return kPointer;
  return WithEngine(*pl_, [&](auto& e) { return *value = e.cfg.gamma, kOk; });
}

// ---- Colour or monochrome, flips, negative ----

Status BaseImpl::get_Chrome(int* value) {
  // The null test comes before the model test here, because a monochrome model also writes its
  // answer: 1, with kFalse to tell that the value is fixed.
  if (!value) return kPointer;
  if (Mono(*model_)) {
    *value = 1;
    return kFalse;
  }
  return WithEngine(*pl_, [&](auto& e) { return *value = e.cfg.monochrome ? 1 : 0, kOk; });
}

Status BaseImpl::put_Chrome(int value) { return Mono(*model_) ? kNotImplemented : pl_->SetMonochrome(value != 0); }

namespace {
// Both flips share the mirror byte, bit 1 for horizontal and bit 2 for vertical. With mirror at 1,
// switching the vertical flip on gives 3, and then switching the horizontal one off gives 2. A
// call that changes nothing answers kFalse.
template <class Engine>
Status SetFlipBit(Engine& e, uint8_t bit, int value) {
  const uint8_t next = value != 0 ? (e.cfg.mirror | bit) : (e.cfg.mirror & ~bit);
  if (next == e.cfg.mirror) return kFalse;
  e.cfg.mirror = next;
  return kOk;
}
}  // namespace

Status BaseImpl::get_VFlip(int* value) {
  if (!value) return kPointer;
  return WithEngine(*pl_, [&](auto& e) { return *value = (e.cfg.mirror >> 1) & 1, kOk; });
}
Status BaseImpl::put_VFlip(int value) {
  return WithEngine(*pl_, [&](auto& e) { return SetFlipBit(e, 2, value); });
}
Status BaseImpl::get_HFlip(int* value) {
  if (!value) return kPointer;
  return WithEngine(*pl_, [&](auto& e) { return *value = e.cfg.mirror & 1, kOk; });
}
Status BaseImpl::put_HFlip(int value) {
  return WithEngine(*pl_, [&](auto& e) { return SetFlipBit(e, 1, value); });
}

Status BaseImpl::put_Negative(int value) { return pl_->SetNegative(value != 0); }
Status BaseImpl::get_Negative(int* value) {
  if (!value) return kPointer;
  return WithEngine(*pl_, [&](auto& e) { return *value = (e.cfg.flags & pipeline::kCfgNegative) ? 1 : 0, kOk; });
}

// ---- White balance ----

Status BaseImpl::put_WhiteBalanceGain(const int gains[3]) {
  if (Mono(*model_)) return kNotImplemented;
  if (!gains) return kPointer;
  // wbTempTint selects one of two ways to set the white balance. RGB gains are refused while
  // temperature and tint are in use, and put_TempTint() refuses the opposite case.
  if (cfg_->wbTempTint) return kNotImplemented;
  if (!HasEngine(*pl_)) return kUnexpected;
  return WithEngine(*pl_, [&](auto& e) {
    // With the picture switched to monochrome the call succeeds but stores nothing, unlike
    // put_TempTint(), which answers kNotImplemented there.
    if (e.cfg.monochrome) return kOk;
    KOV_LOG(Debug, "%s: %d, %d, %d", "PL_SetWhiteBalanceGain", gains[0], gains[1], gains[2]);
    int g[3];
    // Callers count around 0 and the pipeline around 128. Clamping to 127 either way keeps the
    // stored gain within 1 to 255, so it can't reach zero: 200 becomes 127 and is stored as 255,
    // and -300 becomes -127 and is stored as 1.
    for (int i = 0; i < 3; ++i) g[i] = std::clamp(gains[i], -127, 127);
    cfg_->putInt("WBGainR", g[0]);
    cfg_->putInt("WBGainG", g[1]);
    cfg_->putInt("WBGainB", g[2]);
    e.cfg.wb.rgb.r = static_cast<uint16_t>(g[0] + 128);
    e.cfg.wb.rgb.g = static_cast<uint16_t>(g[1] + 128);
    e.cfg.wb.rgb.b = static_cast<uint32_t>(g[2] + 128);
    // PL_ApplyWB() comes after this line, as wbGains has to hold the new values when it runs.
    // get_WhiteBalanceGain() reads the same field back.
    e.wbGains = {g[0] + 128, g[1] + 128, g[2] + 128};
    pipeline::PL_ApplyWB(e);
    return kOk;
  });
}

// Every branch that answers success writes the gains. They are the gains the pipeline
// applies, which a one-shot white balance replaces as well as the setter.
Status BaseImpl::get_WhiteBalanceGain(int gains[3]) {
  if (Mono(*model_)) return kNotImplemented;
  if (!gains) return kPointer;
  if (cfg_->wbTempTint) return kNotImplemented;
  return WithEngine(*pl_, [&](auto& e) {
    // The lock keeps the three gains from one and the same balance, since a one-shot balance may
    // replace them. Subtracting 128 undoes the offset that the setter added.
    std::lock_guard lock(e.paramLock);
    for (int i = 0; i < 3; ++i) gains[i] = e.wbGains[i] - 128;
    return kOk;
  });
}

// Turns a colour temperature and a tint into three gains in which 256 stands for 1.0. The pair is
// checked, compared with the stored one, converted, applied, and then written to the settings.
Status BaseImpl::put_TempTint(int temperature, int tint) {
  static constexpr const char* kTag = "SetTempTint";
  if (Mono(*model_)) return kNotImplemented;
  if (!cfg_->wbTempTint) {
    KOV_LOG(Debug, "%s: notimpl", kTag);
    return kNotImplemented;
  }
  // Both ends of each range are accepted, so 2000 and 15000, and 200 and 2500, still pass.
  if (temperature < 2000 || temperature > 15000 || tint < 200 || tint > 2500) {
    KOV_LOG(Debug, "%s: out of range, %d, %d, [%d, %d], [%d, %d]", kTag, temperature, tint, 2000, 15000, 200, 2500);
    return kInvalidArg;
  }
  KOV_LOG(Debug, "%s: %d, %d", kTag, temperature, tint);
  if (!HasEngine(*pl_)) return kUnexpected;
  return WithEngine(*pl_, [&](auto& e) {
    if (e.cfg.monochrome) return kNotImplemented;
    KOV_LOG(Debug, "%s: %d, %d", "PL_SetWhiteBalanceTempTint", temperature, tint);
    // The same pair again ends here with kFalse, without recalculating or writing the settings. It
    // also means that gains replaced by other code are not restored by repeating the pair.
    if (e.cfg.wb.tt.temperature == temperature && e.cfg.wb.tt.tint == tint) return kFalse;
    e.cfg.wb.tt.temperature = temperature;
    e.cfg.wb.tt.tint = tint;
    std::array<int32_t, 3> g{256, 256, 256};
    // The neutral pair skips the formula, so its gains are exactly 256 and carry no rounding
    // error.
    if (temperature != 6503 || tint != 1000) {
      const double T = temperature;
      // The x coordinate is a cubic in 1/T with its own factors for three ranges. Temperatures are
      // whole numbers, so 4000 still uses the first set and 4001 the second, and likewise for 7000
      // and 7001.
      double x;
      if (T < 4001)
        x = 2.7475e8 / (T * T * T) - 985980 / (T * T) + 1174.44 / T + 0.145986;
      else if (T < 7001)
        x = -4.607e9 / (T * T * T) + 2.9678e6 / (T * T) + 99.11 / T + 0.244063;
      else
        x = -2.0064e9 / (T * T * T) + 1.9018e6 / (T * T) + 247.48 / T + 0.23704;
      const double y = -3 * x * x + 2.87 * x - 0.275;
      // The coordinates are scaled to a brightness Y of 1. That is why the matrix rows below hold
      // a bare constant, such as 1.53726, where the factor of Y would stand.
      const double X = x / y, Z = (1 - x - y) / y;
      double R = 3.24071 * X - 1.53726 - 0.498571 * Z;
      const double G = -0.969258 * X + 1.87599 + 0.0415557 * Z;
      const double B = 0.0556352 * X - 0.203996 + 1.05707 * Z;
      if (R < 0) R = 0;
      const double m = std::max({R, G, B});
      // Dividing by the largest channel leaves that one at a gain of 256 and raises the other two.
      // Tint acts on green alone, with 1000 as neutral. A temperature of 2000 with tint 1000 gives
      // about 256, 1014 and 11270, as blue is weakest in warm light.
      const double r = R / m, gg = G / m, b = B / m, t = tint * 0.001;
      g = {static_cast<int32_t>(256 / r), static_cast<int32_t>(256 * t / gg), static_cast<int32_t>(256 / b)};
    }
    e.wbGains = g;
    pipeline::PL_ApplyWB(e);
    cfg_->putInt("WhiteBalanceTemp", temperature);
    cfg_->putInt("WhiteBalanceTint", tint);
    return kOk;
  });
}

Status BaseImpl::get_TempTint(int* temperature, int* tint) {
  if (Mono(*model_)) return kNotImplemented;
  // Either pointer may be null when the caller wants just one value, but not both.
  if (!temperature && !tint) return kPointer;
  if (!cfg_->wbTempTint) return kNotImplemented;
  return WithEngine(*pl_, [&](auto& e) {
    if (temperature) *temperature = e.cfg.wb.tt.temperature;
    if (tint) *tint = e.cfg.wb.tt.tint;
    return kOk;
  });
}

Status BaseImpl::put_InitWBGain(const unsigned short gains[3]) {
  if (Mono(*model_)) return kNotImplemented;
  if (!gains) return kPointer;
  pl_->modelWbGains = {gains[0], gains[1], gains[2]};
  // The gains are kept in pl_ in any case. A red gain of 0 ends the call here, so the engine's
  // present start gains stay in force.
  if (gains[0] == 0) return kOk;
  WithEngine(*pl_, [&](auto& e) {
    // With the model's balance switched off the engine gets the neutral 256 for each channel,
    // while pl_ still holds the gains for later use.
    if (pl_->modelWbSwitch)
      e.initialWbGains = {gains[0], gains[1], gains[2]};
    else
      e.initialWbGains = {256, 256, 256};
    pipeline::PL_ApplyWB(e);
    return kOk;
  });
  // The status of the engine step is dropped on purpose: the gains are stored in pl_, so a missing
  // engine is no failure.
  return kOk;
}

// ---- One-shot balances ----

Status BaseImpl::AwbOnce(AwbOnceCallback callback, void* ctx) {
  // Needs a colour model and a started stream. The user's callback is stored first, then the
  // pipeline's completion entry, and the request comes last, so a balance that finishes quickly
  // finds both in place.
  if (Mono(*model_)) return kNotImplemented;
  if (!started()) return kUnexpected;
  awbOnce_.set(callback, ctx);
  KOV_LOG(Debug, "%s", "AwbOnce");
  // This one-shot serves the temperature and tint mode. AwbInit() is its counterpart for RGB gains
  // and tests the flag the other way round.
  if (!cfg_->wbTempTint) return kNotImplemented;
  {
    std::lock_guard lock(pl_->onceLock);
    // The cast picks the base class before the pointer becomes a void*. A void* can be turned back
    // just into the type it was made from, and a base may lie at another address than the whole
    // object.
    pl_->tempTintOnce = {&AwbOnceDone, static_cast<ImplCallback*>(this)};
  }
  return WithEngine(*pl_, [&](auto& e) {
    if (e.cfg.monochrome) return kNotImplemented;
    KOV_LOG(Debug, "%s", "PL_AwbOnce");
    // This just leaves a request. The call returns before the balance is done, and the result
    // comes through the callback.
    e.balance.RequestAwb();
    return kOk;
  });
}

Status BaseImpl::AwbInit(AwbInitCallback callback, void* ctx) {
  if (Mono(*model_)) return kNotImplemented;
  if (!started()) return kUnexpected;
  awbInit_.set(callback, ctx);
  KOV_LOG(Debug, "%s", "AwbInit");
  if (cfg_->wbTempTint) return kNotImplemented;
  {
    std::lock_guard lock(pl_->onceLock);
    // RGB gains have their own completion entry, separate from the temperature and tint one in
    // AwbOnce(). Both are guarded by onceLock and lead to the same balance request.
    pl_->rgbGainsOnce = {&AwbInitDone, static_cast<ImplCallback*>(this)};
  }
  return WithEngine(*pl_, [&](auto& e) {
    if (e.cfg.monochrome) return kNotImplemented;
    KOV_LOG(Debug, "%s", "PL_AwbInit");
    e.balance.RequestAwb();
    return kOk;
  });
}

// Follows the order of the white balance calls but has no test for a monochrome model or for the
// white balance mode, so it works in each of them.
Status BaseImpl::AbbOnce(AbbOnceCallback callback, void* ctx) {
  if (!started()) return kUnexpected;
  abbOnce_.set(callback, ctx);
  KOV_LOG(Debug, "%s", "AbbOnce");
  {
    std::lock_guard lock(pl_->onceLock);
    pl_->blackBalanceOnce = {&AbbOnceDone, static_cast<ImplCallback*>(this)};
  }
  return WithEngine(*pl_, [&](auto& e) {
    KOV_LOG(Debug, "%s", "PL_AbbOnce");
    e.balance.RequestAbb();
    return kOk;
  });
}

// ---- Black balance ----

Status BaseImpl::put_BlackBalance(const unsigned short values[3]) {
  if (!values) return kPointer;
  // A monochrome sensor has one black level, so three differing values are refused instead of
  // picking one.
  if (Mono(*model_) && (values[0] != values[1] || values[1] != values[2])) return kInvalidArg;
  uint32_t bound = 256;
  // Each set bit of the mask marks a pixel format index with wide samples: 1 to 4, 10, and 12 to
  // 20. Index 10 therefore counts as wide and 11 does not. The test against 21 comes first because
  // shifting by 32 or more is undefined.
  const bool wide = pl_->pixelFormat < 21 && ((0x1FF41Eu >> pl_->pixelFormat) & 1);
  // The limit stays 256 unless both the sensor and the current format go beyond 8 bits. The flags
  // are tested from 10 bits up and the first match decides.
  if (model_->maxBitDepth >= 9 && wide) {
    if (model_->hasAny(Bits({Capability::Raw10, Capability::Raw10Pack})))
      bound = 1024;
    else if (model_->has(Capability::Raw11))
      bound = 2048;
    else if (model_->hasAny(Bits({Capability::Raw12, Capability::Gmcy12, Capability::Raw12Pack})))
      bound = 4096;
    else if (model_->hasAny(Bits({Capability::Raw14, Capability::Raw14Pack})))
      bound = 16384;
    else
      bound = 65536;
  }
  // The bound itself is accepted: with a bound of 4096, 4096 passes and 4097 is refused. The three
  // values are checked before the first is stored, so a refused call changes nothing.
  for (int i = 0; i < 3; ++i)
    if (values[i] > bound) return kInvalidArg;
  return WithEngine(*pl_, [&](auto& e) {
    KOV_LOG(Debug, "%s: %d, %d, %d", "PL_SetBlackBalance", values[0], values[1], values[2]);
    std::copy(values, values + 3, e.cfg.blackBalance);
    return kOk;
  });
}

Status BaseImpl::get_BlackBalance(unsigned short values[3]) {
  if (!values) return kPointer;
  return WithEngine(*pl_, [&](auto& e) {
    std::copy(e.cfg.blackBalance, e.cfg.blackBalance + 3, values);
    return kOk;
  });
}

// ---- Level range ----

Status BaseImpl::put_LevelRange(const unsigned short low[4], const unsigned short high[4]) {
  if (!low || !high) return kPointer;
  KOV_LOG(Debug, "%s: low = %hu, %hu, %hu, %hu; high = %hu, %hu, %hu, %hu", "put_LevelRange", low[0], low[1], low[2],
          low[3], high[0], high[1], high[2], high[3]);
  return WithEngine(*pl_, [&](auto& e) {
    for (int i = 0; i < 4; ++i) {
      const uint8_t lo = static_cast<uint8_t>(low[i]), hi = static_cast<uint8_t>(high[i]);
      // A range needs low below high. Otherwise that channel falls back to the full range: low 200
      // with high 100, or two equal values, become 0 and 255. The call still answers kOk.
      e.cfg.levelLow[i] = lo < hi ? lo : 0;
      e.cfg.levelHigh[i] = lo < hi ? hi : 255;
    }
    // The software table has to follow the new limits at once. Models that apply the range in
    // hardware have no use for it.
    if (!model_->has(Capability::LevelRangeHardware)) pipeline::CalcLevelLut(e);
    return kOk;
  });
}

Status BaseImpl::get_LevelRange(unsigned short low[4], unsigned short high[4]) {
  if (!low || !high) return kPointer;
  return WithEngine(*pl_, [&](auto& e) {
    for (int i = 0; i < 4; ++i) low[i] = e.cfg.levelLow[i], high[i] = e.cfg.levelHigh[i];
    return kOk;
  });
}

Status BaseImpl::LevelRangeAuto() {
  if (!started()) return kUnexpected;
  KOV_LOG(Debug, "%s", "LevelRangeAuto");
  pl_->CalcLevelRangeAuto();
  return kOk;
}

// ---- Tables and matrix ----

// A null pointer clears the application's table of that depth, so that no pipeline
// object keeps using a table the application has let go of.
Status BaseImpl::put_Linear(const uint8_t* table8, const uint16_t* table16) {
  // Above 8 bits the two tables go together: both given, or both null to clear them. At 8 bits or
  // less a single table is accepted.
  if (model_->maxBitDepth >= 9 && ((table8 == nullptr) != (table16 == nullptr))) return kPointer;
  // The caller's pointers are kept, not the contents, so the arrays must stay alive until another
  // call replaces or clears them.
  pl_->linear8 = table8;
  pl_->linear16 = table16;
  // Each engine holds the table of its own depth and is updated under its own lock, so code that
  // holds the lock does not see the pointer change midway.
  if (auto e = pl_->engine8) {
    std::lock_guard lock(e->paramLock);
    e->linear8 = table8;
  }
  if (auto e = pl_->engine16) {
    std::lock_guard lock(e->paramLock);
    e->linear16 = table16;
  }
  return kOk;
}

Status BaseImpl::put_Curve(const uint8_t* table8, const uint16_t* table16) {
  if (model_->maxBitDepth >= 9 && ((table8 == nullptr) != (table16 == nullptr))) return kPointer;
  if (!model_->curveCapable) return kNotImplemented;
  pl_->curve8 = table8;
  pl_->curve16 = table16;
  WithEngine(*pl_, [&](auto& e) {
    e.curve8 = table8;
    e.curve16 = table16;
    // Storing the pointers is not enough, as the derived table must be rebuilt from the new curve.
    // Models with an Isp go through UpdateLut() unless the engine has cpuLut set; the others
    // calculate the tone map in software.
    if (model_->has(Capability::Isp) && !e.device.cpuLut)
      pipeline::UpdateLut(e);
    else
      pipeline::CalcToneMapLut(e);
    return kOk;
  });
  return kOk;
}

Status BaseImpl::put_ColorMatrix(const double matrix[9]) {
  if (Mono(*model_)) return kNotImplemented;
  // A null matrix means a reset, to the model's own matrix when ThisMatrix is set and to the
  // identity otherwise. A matrix that is given must hold nine values, since nine are copied.
  if (matrix) {
    std::copy(matrix, matrix + 9, pl_->colorMatrix.begin());
  } else if (Config().ThisMatrix) {
    pl_->colorMatrix = model_->colorMatrix;
  } else {
    pl_->colorMatrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  }
  pl_->ApplyColorMatrix();
  return kOk;
}

// ---- Auxiliary rectangles ----

Status BaseImpl::put_AuxRect(const Rect* rect) {
  // Tested up front because the status of WithEngine() is not used below, and without an engine
  // the rectangle would go on unchecked.
  if (!HasEngine(*pl_)) return kUnexpected;
  if (!rect) return kPointer;
  const int32_t r[4] = {rect->left, rect->top, rect->right, rect->bottom};
  Status s = kOk;
  WithEngine(*pl_, [&](auto& e) {
    // The rectangle must lie inside the frame and measure at least 4 by 4, so a right edge of 3
    // with left at 0 is refused. Negative edges are tested first: the casts to unsigned would turn
    // them into large numbers, and two edges from 0 up can't overflow when subtracted.
    if (r[0] < 0 || r[1] < 0 || r[2] < 0 || r[3] < 0 || static_cast<uint32_t>(r[2]) > e.width ||
        static_cast<uint32_t>(r[3]) > e.height || r[2] - r[0] < 4 || r[3] - r[1] < 4)
      s = kInvalidArg;
    return kOk;
  });
  if (s != kOk) return s;
  // One rectangle serves exposure, white balance and black balance. A monochrome model takes it
  // for exposure alone.
  pl_->SetAERect(r);
  if (!Mono(*model_)) {
    pl_->SetAWBRect(r);
    pl_->SetABBRect(r);
  }
  return kOk;
}

Status BaseImpl::get_AuxRect(Rect* rect) {
  if (!rect) return kPointer;
  return WithEngine(*pl_, [&](auto& e) { return CopyRect(e.awbRect, rect), kOk; });
}

Status BaseImpl::put_AuxRectShow(int show) {
  return WithEngine(*pl_, [&](auto& e) { return e.aeMark.store(show != 0), kOk; });
}

Status BaseImpl::get_AuxRectShow(int* show) {
  if (!show) return kPointer;
  return WithEngine(*pl_, [&](auto& e) { return *show = e.aeMark.load() ? 1 : 0, kOk; });
}

Status BaseImpl::put_AWBAuxRect(const Rect* rect) {
  if (Mono(*model_)) return kNotImplemented;
  if (!rect) return kPointer;
  const int32_t r[4] = {rect->left, rect->top, rect->right, rect->bottom};
  // This setter makes no bounds test of its own. The caller gets the status of SetAWBRect()
  // unchanged.
  return pl_->SetAWBRect(r);
}
Status BaseImpl::get_AWBAuxRect(Rect* rect) {
  if (Mono(*model_)) return kNotImplemented;
  if (!rect) return kPointer;
  return WithEngine(*pl_, [&](auto& e) { return CopyRect(e.awbRect, rect), kOk; });
}
Status BaseImpl::put_AEAuxRect(const Rect* rect) {
  if (!rect) return kPointer;
  const int32_t r[4] = {rect->left, rect->top, rect->right, rect->bottom};
  return pl_->SetAERect(r);
}
Status BaseImpl::get_AEAuxRect(Rect* rect) {
  if (!rect) return kPointer;
  return WithEngine(*pl_, [&](auto& e) { return CopyRect(e.aeRect, rect), kOk; });
}
Status BaseImpl::put_ABBAuxRect(const Rect* rect) {
  if (!rect) return kPointer;
  const int32_t r[4] = {rect->left, rect->top, rect->right, rect->bottom};
  return pl_->SetABBRect(r);
}
Status BaseImpl::get_ABBAuxRect(Rect* rect) {
  if (!rect) return kPointer;
  return WithEngine(*pl_, [&](auto& e) { return CopyRect(e.abbRect, rect), kOk; });
}

// ---- Hooks ----

Status BaseImpl::put_ExpoCallback(HookCallback callback, void* ctx) {
  expoHook_.set(callback, ctx);
  return kOk;
}
Status BaseImpl::put_ChromeCallback(HookCallback callback, void* ctx) {
  chromeHook_.set(callback, ctx);
  return kOk;
}

}  // namespace kov::device

// ---- Vignetting ----

namespace kov::device {
namespace {

// The per-pixel radius table and the per-radius gain table of a frame of w x h; the
// gain table reaches the corner's radius, which can equal the rounded half-diagonal.
template <class Tables>
void BuildVignetting(Tables& t, uint32_t w, uint32_t h, double amount, double midpoint) {
  const int width = static_cast<int>(w), height = static_cast<int>(h);
  // The radius of a pixel depends on the frame size alone, so this table is kept until the size
  // changes. The gain table also depends on amount and midpoint and is rebuilt on each call.
  if (!t.vignetRadius || t.vignetWidth != w || t.vignetHeight != h) {
    // Built aside as a new object and then swapped in, so a reader that still shares the old table
    // keeps a complete one.
    auto radius = std::make_shared<std::vector<int32_t>>(imaging::VignetRadiusCount(width, height));
    imaging::BuildVignetRadius(*radius, width, height);
    t.vignetRadius = std::move(radius);
    t.vignetWidth = w;
    t.vignetHeight = h;
  }
  auto gain = std::make_shared<std::vector<double>>(imaging::VignetGainCount(width, height));
  imaging::BuildVignetGain(*gain, width, height, {.amount = amount, .midPoint = midpoint});
  t.vignetGain = std::move(gain);
}

}  // namespace

Status BaseImpl::put_VignetEnable(int on) {
  return WithEngine(*pl_, [&](auto& e) {
    if (on == 0) {
      // The order mirrors the enabling path: here the flag is cleared before the tables go, and
      // below the tables are ready before the flag is set. Swapping either pair would leave the
      // flag set with no tables behind it.
      e.cfg.vignetting = 0;
      e.editTables([](auto& t) { t.vignetRadius.reset(), t.vignetGain.reset(); });
      return kOk;
    }
    const double amount = e.cfg.vignetAmount, midpoint = e.cfg.vignetMidpoint;
    const uint32_t w = e.width, h = e.height;
    e.editTables([&](auto& t) { BuildVignetting(t, w, h, amount, midpoint); });
    e.cfg.vignetting = 1;
    return kOk;
  });
}

Status BaseImpl::get_VignetEnable(int* on) {
  if (!on) return kPointer;
  return WithEngine(*pl_, [&](auto& e) { return *on = e.cfg.vignetting ? 1 : 0, kOk; });
}

namespace {
// Stores amount and midpoint even while vignetting is off. Tables are then not built, because
// put_VignetEnable() builds them from the stored values when it is switched on.
template <class Engine>
void SetVignet(Engine& e, double amount, double midpoint) {
  // A value that is not a number keeps the stored one.
  const imaging::VignetParams p = imaging::ClampVignet({e.cfg.vignetAmount, e.cfg.vignetMidpoint}, amount, midpoint);
  e.cfg.vignetAmount = p.amount;
  e.cfg.vignetMidpoint = p.midPoint;
  if (!e.cfg.vignetting) return;
  const double a = e.cfg.vignetAmount, m = e.cfg.vignetMidpoint;
  const uint32_t w = e.width, h = e.height;
  e.editTables([&](auto& t) { BuildVignetting(t, w, h, a, m); });
}
}  // namespace

Status BaseImpl::put_VignetAmount(double amount) {
  return WithEngine(*pl_, [&](auto& e) { return SetVignet(e, amount, e.cfg.vignetMidpoint), kOk; });
}
Status BaseImpl::get_VignetAmount(double* amount) {
  if (!amount) return kPointer;
  return WithEngine(*pl_, [&](auto& e) { return *amount = e.cfg.vignetAmount, kOk; });
}
Status BaseImpl::put_VignetMidPoint(double midpoint) {
  return WithEngine(*pl_, [&](auto& e) { return SetVignet(e, e.cfg.vignetAmount, midpoint), kOk; });
}
Status BaseImpl::get_VignetMidPoint(double* midpoint) {
  if (!midpoint) return kPointer;
  return WithEngine(*pl_, [&](auto& e) { return *midpoint = e.cfg.vignetMidpoint, kOk; });
}
// The integer form counts in degrees and scales the radians by 0.6, so 45 becomes about 0.471. The
// limits are applied later, in SetVignet().
Status BaseImpl::put_VignetAmountInt(int amount) { return put_VignetAmount(amount * kPi / 180 * 0.6); }
Status BaseImpl::get_VignetAmountInt(int* amount) {
  if (!HasEngine(*pl_)) return kUnexpected;
  // In the two integer getters a null pointer is no error: they answer kOk once an engine exists,
  // where the floating-point getters answer kPointer.
  if (!amount) return kOk;
  // Inverts the scaling of the setter and drops the fraction: a stored amount of 0.5 reads back as
  // 47, from about 47.7.
  return WithEngine(*pl_,
                    [&](auto& e) { return *amount = static_cast<int>(e.cfg.vignetAmount * 180 / (0.6 * kPi)), kOk; });
}
// One integer step is 1/400, so 200 is stored as 0.5, and the getter multiplies by 400 to return
// 200.
Status BaseImpl::put_VignetMidPointInt(int midpoint) { return put_VignetMidPoint(midpoint * 0.0025); }
Status BaseImpl::get_VignetMidPointInt(int* midpoint) {
  if (!HasEngine(*pl_)) return kUnexpected;
  if (!midpoint) return kOk;
  return WithEngine(*pl_, [&](auto& e) { return *midpoint = static_cast<int>(e.cfg.vignetMidpoint * 400), kOk; });
}

// ---- Level range, second form ----

Status BaseImpl::put_LevelRangeV2(unsigned short mode, const Rect* rect, const unsigned short low[4],
                                  const unsigned short high[4]) {
  if (rect) {
    const uint32_t n = cam_->GetLevelRangeN();
    // Any two edges that a caller gives have a width in 64 bits.
    const int64_t width = int64_t{rect->right} - rect->left;
    // The left edge and the width must both be multiples of n. With n at 16, left 32 and right 96
    // pass, while right 100 makes a width of 68 and is refused. An n of 0 would mean a division by
    // zero, so that case accepts just a left edge and a width of 0.
    const bool aligned =
        n == 0 ? (rect->left == 0 && width == 0) : (rect->left % int64_t{n} == 0 && width % int64_t{n} == 0);
    if (!aligned) return kInvalidArg;
  }
  const int32_t r[4] = {rect ? rect->left : 0, rect ? rect->top : 0, rect ? rect->right : 0, rect ? rect->bottom : 0};
  return pl_->SetLevelRangeV2(mode, rect ? r : nullptr, low, high);
}

Status BaseImpl::get_LevelRangeV2(unsigned short* mode, Rect* rect, unsigned short low[4], unsigned short high[4]) {
  // On other models mode and rect are left untouched, so a caller must set them beforehand if it
  // reads them afterwards.
  if (model_->has(Capability::LevelRangeHardware)) {
    if (mode) *mode = pl_->levelRangeMode;
    if (rect)
      *rect = Rect{static_cast<int32_t>(pl_->levelRangeRect[0]), static_cast<int32_t>(pl_->levelRangeRect[1]),
                   static_cast<int32_t>(pl_->levelRangeRect[2]), static_cast<int32_t>(pl_->levelRangeRect[3])};
  }
  // The limits are zeroed first so that they hold a defined value when no engine fills them in
  // below. Each pointer may be null, and the call answers kOk in each case.
  for (int i = 0; i < 4; ++i) {
    if (low) low[i] = 0;
    if (high) high[i] = 0;
  }
  WithEngine(*pl_, [&](auto& e) {
    for (int i = 0; i < 4; ++i) {
      if (low) low[i] = e.cfg.levelLow[i];
      if (high) high[i] = e.cfg.levelHigh[i];
    }
    return kOk;
  });
  return kOk;
}

}  // namespace kov::device
