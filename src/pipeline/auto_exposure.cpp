/*
 * Measures how bright a frame is and steers exposure time and gain until that brightness meets a
 * target. MeasureBrightness yields a value capped at 255, which AutoExposureStep consumes one
 * frame at a time; AeState carries the search status, the reference points and the threshold from
 * step to step. The search first scales exposure by a ratio, then interpolates once two references
 * enclose the target. RunAutoExposure wraps the step, compares the result with the values last
 * applied and tells the caller what to send and signal. ApplyHwAeReport does the same bookkeeping
 * when the decision arrives ready-made in a report.
 */
#include "pipeline/auto_exposure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "base/byte_reader.h"
#include "base/log.h"

namespace kov::pipeline {
namespace {

constexpr const char* kTag = "AutoExposure";
constexpr int32_t kOverExposed = 230;  // brightness above which a frame counts as over-exposed

// Casting a double outside the int64 range is undefined, so NaN becomes 0 and large values
// saturate. The bound 9.2e18 sits just below 2^63, which is about 9.223e18.
int64_t Truncate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}
// Saturates instead of wrapping, so a negative intermediate time becomes 0 rather than a huge one.
uint32_t ToU32(int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 0xFFFFFFFF)); }
uint16_t ToU16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 0xFFFF)); }
// Stays defined when lo exceeds hi, which std::clamp does not: a value below lo gives lo, any
// other value above hi gives hi.
template <class T>
T Fit(T v, T lo, T hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// The finish lambda in AutoExposureStep turns these into result codes: kStepping to pending,
// kStable to converged, kGaveUp to gave up.
enum class Outcome { kStepping, kStable, kGaveUp };

// One step's view of everything it reads, with the limits already snapped.
struct Step {
  // State and parameters are references, so every write made through Step lands in the caller's
  // objects.
  AeState& s;
  AeParams& p;
  const AeSettings& cfg;
  const ExposureSnap& snap;
  // 0 adjusts time alone and 2 gain alone. 1 raises time first and holds gain at its minimum until
  // time is used up; 3 raises gain first and holds time at its minimum.
  uint8_t policy;
  bool flicker;  // mains correction on
  int64_t step;  // flicker period, us
  uint32_t minT, maxT;
  // Limits before snapping. The over-exposure arithmetic uses them, and its result is snapped
  // afterwards.
  int64_t rawMinT, rawMaxT;
  uint16_t minG, maxG;
  // Thousandths of the largest exposure allowed after over-exposure. 0 means jump straight to the
  // darkest setting; values above 1 cap the computed exposure.
  int64_t limit;
  uint32_t minExposure;

  bool adjustsTime() const { return policy != 2; }
  bool adjustsGain() const { return policy != 0; }
  uint32_t Snap(int64_t t) const { return snap(ToU32(t)); }

  // A quantity the policy does not adjust keeps its old value in the reference, so comparisons
  // against references must look at the adjusted ones. Callers record before new values are
  // written, so p still holds the settings of the measured frame.
  void Record(int k, int32_t bri) {
    auto& r = s.ref[size_t(k)];
    r.bri = bri;
    if (adjustsTime()) r.time = static_cast<int32_t>(p.time);
    if (adjustsGain()) r.gain = p.gain;
  }

  // t x g / minG rounded to nearest; 0 when minG is 0 or the quotient exceeds 32 bits.
  int64_t AtMinGain(uint32_t t, uint16_t g) const {
    // Turns a time and gain pair into the time giving the same product at minG: 10000 at gain 32
    // with minG 16 gives (320000 + 8) / 16 = 20000. The product is taken in 64 bits because it can
    // exceed 32.
    if (minG == 0) return 0;
    const uint64_t q = (uint64_t{t} * g + minG / 2) / minG;
    return q > 0xFFFFFFFFu ? 0 : static_cast<int64_t>(q);
  }

  // Fits the asked-for values into the ranges; with both adjusted under flicker
  // correction a time that was asked to change moves at least one period away from the
  // previous one. A time asked to stay (the gain search at a fixed time) stays.
  void Apply(uint32_t previous, bool timeAsked = true) {
    if (adjustsTime()) {
      uint32_t t = p.time;
      if (flicker && adjustsGain()) {
        uint32_t snapped = snap(t);
        // With previous 20000 and a 10000 period, a request of 18000 snaps back to 20000 and is
        // pushed to 10000. Going below zero saturates at 0, and the Fit that follows has the last
        // word, so at a limit the time may still stay where it was.
        if (snapped == previous && timeAsked)
          snapped = ToU32(t <= previous ? int64_t{previous} - step : int64_t{previous} + step);
        t = snapped;
      }
      p.time = Fit(t, minT, maxT);
    }
    if (adjustsGain()) p.gain = Fit(p.gain, minG, maxG);
  }

  // A snapped time that lands back on ref0's moves one period down or up.
  int64_t Unstuck(int64_t snapped, bool down) const {
    // With ref0 at 20000 and a 10000 period, a darker request of 18000 snaps to 20000 and becomes
    // 10000. The result may leave the limits; callers fit it later.
    if (flicker && snapped == s.ref[0].time) return down ? snapped - step : snapped + step;
    return snapped;
  }

  bool ConditionChanged(int32_t nBri) const;
  bool Restart(int32_t nBri);
  void TimeFirstRestart(int32_t nBri);
};

// Tells whether the scene itself changed, by checking the new reading against what the stored
// references predict. Statuses 1 and 3 have one reference, statuses 2 and 4 a pair enclosing the
// target.
bool Step::ConditionChanged(int32_t nBri) const {
  const int32_t tol = flicker ? 6 : 3;
  const int32_t target = cfg.target;
  const auto& r = s.ref;
  // m is the change since the previous reading. If the brightness stood still, only over-exposure
  // counts as a change. If it moved, the move must cover at least a tenth of the remaining
  // distance: with target 120 and reading 60 the bound is 6, so without flicker correction a move
  // of 4 reports a change and a move of 7 does not.
  auto settled = [&](int32_t m, bool zeroOnly) {
    if (zeroOnly ? m == 0 : m <= tol) return nBri > kOverExposed;
    return 0.1 * std::abs(nBri - target) > m;
  };
  switch (s.status) {
    case 1:
    case 3: {
      // The last step moved toward the target, so a reading further away than the reference
      // contradicts it. With target 120, reference 80 and tolerance 3, a reading of 76 is a
      // change.
      const int32_t ref = s.status == 1 ? r[0].bri : r[2].bri;
      return ref <= target ? ref - nBri > tol : nBri - ref > tol;
    }
    case 2: {
      // The pair must still enclose the target, ref0 below and ref1 above, and the new reading
      // must lie between them, each with the tolerance as slack.
      if (target - r[1].bri > tol || r[0].bri - target > tol || r[0].bri - nBri > tol || nBri - r[1].bri > tol)
        return true;
      // The brightness must follow the exposure between the two references.
      double d = 0, base = 0;
      bool backwards = false;
      // Exposure as time times gain, in double because the product of two int32 values can
      // overflow.
      const double e0 = double(r[0].gain) * r[0].time, e1 = double(r[1].gain) * r[1].time;
      switch (policy) {
        case 0:
          d = double(r[1].time) - r[0].time, base = r[0].time;
          backwards = r[0].time > r[1].time;
          break;
        case 2:
          d = double(r[1].gain) - r[0].gain, base = r[0].gain;
          backwards = r[1].gain < r[0].gain;
          break;
        // Time is compared first here because this policy raises time after gain is used up; a
        // longer time therefore ranks higher whatever the gain. The default case mirrors this with
        // gain first.
        case 3:
          d = e1 - e0, base = e0;
          backwards = r[0].time != r[1].time ? r[0].time > r[1].time : r[0].gain > r[1].gain;
          break;
        default:
          d = e1 - e0, base = e0;
          backwards = r[0].gain != r[1].gain ? r[0].gain > r[1].gain : r[0].time > r[1].time;
          break;
      }
      if (backwards) return true;
      if (d != 0) {
        // Relative brightness rise divided by relative exposure rise. From 50 at time 10000 to 100
        // at 10050 this is 1.0 / 0.005 = 200, too steep to come from the exposure alone. The small
        // addend keeps a reference brightness of 0 from dividing by zero and forces floating
        // point.
        const double k = ((r[1].bri - r[0].bri) / (r[0].bri + 0.000001)) / (d / base);
        if (k > 100) {
          KOV_LOG(Debug, "%s: %f", "isConditionChanged", k);
          return true;
        }
      }
      // Steps shorter than the sensor's finest: the brightness may rise by at most
      // two quanta. A minimum of 0 cannot quantise anything.
      if (r[0].gain == r[1].gain && int64_t{r[1].time} - r[0].time < int64_t{minExposure} && minExposure != 0) {
        // q is how many finest steps fit in ref1's time, and e the brightness each contributes,
        // rounded up. With time 100, minExposure 20 and brightness 102, q is 5 and e is 21, so a
        // rise above 42 counts as a change. A q of 0 would divide by zero and is skipped.
        const int32_t q = static_cast<int32_t>(uint32_t(std::max(r[1].time, 0)) / minExposure);
        if (q > 0) {
          const int32_t e = (r[1].bri + q - 1) / q;
          if (r[1].bri - r[0].bri > 2 * e) {
            KOV_LOG(Debug, "%s: %d", "isConditionChanged", e);
            return true;
          }
        }
      }
      return settled(std::abs(nBri - s.last), false);
    }
    case 4:
      // The same enclosure test as in status 2, with ref2 below and ref3 above.
      if (target - r[3].bri > tol || r[2].bri - target > tol || r[2].bri - nBri > tol || nBri - r[3].bri > tol)
        return true;
      return settled(std::abs(nBri - s.last), true);
    default: return false;
  }
}

// After a condition change in statuses 1 and 2: true when new values were set.
bool Step::Restart(int32_t nBri) {
  // Over-exposed with limit 0: go to the darkest setting and begin a new search. The caller runs
  // Apply when this method returns true.
  if (nBri >= kOverExposed + 1 && limit == 0) {
    if (adjustsTime()) p.time = minT;
    if (adjustsGain()) p.gain = minG;
    s.status = 0;
    return true;
  }
  // Moves surplus time into gain at equal exposure: time 20000, minT 10000 and gain 16 become
  // 10000 and 32. With minT 0 the quotient is infinite; Truncate and ToU16 saturate it, and Apply
  // brings it down to maxG.
  if (policy == 3 && p.time != minT && p.gain < maxG) {
    p.gain = ToU16(Truncate(double(p.time) / minT * p.gain));
    p.time = minT;
    return true;
  }
  // The reverse exchange for the time-first policy: gain above its minimum is turned into time
  // while there is time left to use.
  if (policy == 1 && p.gain != minG && p.time < maxT) {
    p.time = Snap(AtMinGain(p.time, p.gain));
    p.gain = minG;
    return true;
  }
  // Nothing could be exchanged, so the values stay and the next ready frame becomes a new ref0.
  s.status = 0;
  return false;
}

// After a condition change in the fine gain search (statuses 3 and 4).
void Step::TimeFirstRestart(int32_t nBri) {
  // Unlike Restart, this one calls Apply itself, so callers just finish. It handles both time and
  // gain unconditionally because its callers have already returned for every policy but 1.
  const uint32_t previous = p.time;
  if (nBri > kOverExposed && limit == 0) {
    p.time = minT;
    p.gain = minG;
    s.status = 0;
    Apply(previous);
  } else if (p.gain == minG || p.time >= maxT) {
    s.status = 0;
  } else {
    p.time = Snap(AtMinGain(p.time, p.gain));
    p.gain = minG;
    Apply(previous);
  }
}

}  // namespace

const char* AeCodeName(uint32_t code) {
  switch (code) {
    case kAeSkip: return "skip";
    case kAeConverged: return "conv";
    case kAeGaveUp: return "convfail";
    case kAePending: return "pend";
    default: return "unknown";
  }
}

// Lamps flicker at twice the mains frequency, so the period is 1/100 s or 1/120 s in microseconds,
// the latter cut from 8333.33. 0 means no correction.
uint32_t FlickerStep(uint8_t mains) { return mains == kMains60Hz ? 8333 : mains == kMains50Hz ? 10000 : 0; }

// Rounds a time to whole flicker periods so each exposure collects the same amount of lamp light,
// then passes it through mapValue if one is set.
uint32_t ExposureSnap::operator()(uint32_t time) const {
  auto map = [&](uint32_t t) { return mapValue ? mapValue(t) : t; };
  uint64_t snapped;
  if (mains == kMains50Hz) {
    // Rounds to the nearest period, steps back one if that exceeds maxExposure, and uses at least
    // one period. 24000 gives 20000, and with a maximum of 15000 it gives 10000.
    uint64_t n = (uint64_t{time} + 5000) / 10000;
    if (n > 0 && n * 10000 > maxExposure) --n;
    snapped = n ? n * 10000 : 10000;
  } else if (mains == kMains60Hz) {
    // Works in thirds, since the period is 25000 / 3. Multiplying before dividing stops the
    // fraction from adding up: 16000 gives n = 2 and 16666, and three periods give 25000 rather
    // than 24999.
    uint64_t n = (3 * uint64_t{time} + 12500) / 25000;
    if (n > 0) {
      if (n * 25000 / 3 > maxExposure) --n;
      snapped = n * 25000 / 3;
    } else {
      snapped = 8333;
    }
  } else {
    return map(time);
  }
  const uint32_t t = static_cast<uint32_t>(std::min<uint64_t>(snapped, 0xFFFFFFFFu));
  // A request of exactly 1 gets the snapped period without going through mapValue.
  return time == 1 ? t : map(t);
}

// Runs in a fixed order: over-exposure, readiness, limit repair, stability, status transition, new
// values, damping. Each stage may end the step, so later stages rely on the earlier ones having
// passed. The kAeSkip exits bypass finish and leave the stable flag and mode alone.
uint32_t AutoExposureStep(AeState& s, AeParams& p, const AeSettings& cfg, const AeLimits& lim, const AeFrame& frame,
                          const ExposureSnap& snap) {
  if (!frame.brightness) return kAeSkip;
  int32_t nBri = std::min(*frame.brightness, 255);

  // Unknown policies behave as 1, time first.
  const uint8_t policy = cfg.policy > 3 ? 1 : cfg.policy;
  const bool flicker = snap.mains == kMains60Hz || snap.mains == kMains50Hz;
  // Aggregate initialisation: the values must stay in the order in which Step declares its fields.
  Step st{s,
          p,
          cfg,
          snap,
          policy,
          flicker,
          FlickerStep(snap.mains),
          snap(lim.minTime),
          snap(lim.maxTime),
          lim.minTime,
          lim.maxTime,
          lim.minGain,
          lim.maxGain,
          cfg.overLimit,
          lim.minExposure};
  // Copies of the settings before this step. Apply and the comparisons below need them after p has
  // been overwritten.
  const uint32_t t0 = p.time;
  const uint16_t g0 = p.gain;
  const uint32_t minT = st.minT, maxT = st.maxT;
  const uint16_t minG = st.minG, maxG = st.maxG;
  const int32_t target = cfg.target;
  const bool once = p.mode == kAeOnce;
  const bool continuous = p.mode == kAeContinuous;

  // Whether this frame shows the current settings.
  bool ready;
  // A frame whose settings differ is still accepted on every frameDelay-th such frame, so a device
  // that reports other values cannot stall the loop. With a delay of 3, counts 1 and 2 are refused
  // and 3 is accepted. With a delay of 0 only an exact match counts.
  if (frame.time == t0 && frame.gain == g0) {
    ready = true;
  } else if (lim.frameDelay != 0) {
    ++s.delay;
    ready = s.delay % lim.frameDelay == 0;
  } else {
    ready = false;
  }

  Outcome outcome = Outcome::kStepping;
  // Captures outcome by reference, so it must be set before the call. A final outcome in once mode
  // also switches the mode off.
  auto finish = [&]() -> uint32_t {
    // Once stable, continuous mode judges later frames by thresholdTrigger; leaving the band
    // restores cfg.threshold. Settling and staying settled can thus use different widths.
    if (outcome == Outcome::kStable && continuous && s.threshold != cfg.thresholdTrigger) {
      KOV_LOG(Debug, "%s: conv ok, old = %d, new = %d", kTag, int(s.threshold), int(cfg.thresholdTrigger));
      s.threshold = cfg.thresholdTrigger;
    }
    s.stable = outcome == Outcome::kStable ? 1 : 0;
    if (outcome == Outcome::kStepping) return kAePending;
    if (once) p.mode = kAeOff;
    return outcome == Outcome::kStable ? kAeConverged : kAeGaveUp;
  };

  // Handled before the readiness test, so an over-exposed frame can act even if it was taken with
  // older settings.
  if (nBri > kOverExposed) {
    KOV_LOG(Debug, "%s: over exposure, nBri = %d, aeStatus = %d, autoexpo = %d", kTag, nBri, int(s.status),
            int(p.mode));
    if (continuous && s.threshold != cfg.threshold) {
      KOV_LOG(Debug, "%s: over exposure, threshold, old = %d, new = %d", kTag, int(s.threshold), int(cfg.threshold));
      s.threshold = cfg.threshold;
    }
    // Already at the darkest setting and still over-exposed, so a one-time run has nothing left to
    // try.
    if (once && ready && t0 == minT && g0 == minG) {
      KOV_LOG(Debug, "%s: once exit without stable, over exposure, nBri = %d, threshold = %d", kTag, nBri,
              int(s.threshold));
      s.status = 0;
      outcome = Outcome::kGaveUp;
      return finish();
    }
    if (st.limit == 0 && (s.status == 0 || (s.status == 1 && s.ref[0].bri > kOverExposed))) {
      // Jump to the darkest setting at once.
      if (st.adjustsTime()) p.time = minT;
      if (st.adjustsGain()) p.gain = minG;
      st.Apply(t0);
      return finish();
    }
  }
  // From here on the brightness belongs to the current settings, which the references depend on.
  if (!ready) return kAeSkip;

  // Settings outside the limits are repaired first.
  if (flicker && st.adjustsTime()) {
    // A time within 9 us of its snapped value is accepted: at 50 Hz without a mapValue, 10005
    // stays and 10010 is corrected to 10000. The larger value comes first in the subtraction
    // because both are unsigned.
    const uint32_t snapped = snap(t0);
    if ((snapped > t0 ? snapped - t0 : t0 - snapped) > 9) {
      p.time = snapped;
      s.status = 0;
      return finish();
    }
  }
  // One repair per step. The step ends here so that the next reading is taken with the repaired
  // value, and status 0 discards references from the old one.
  if (st.adjustsTime() && (t0 < minT || t0 > maxT)) {
    p.time = t0 < minT ? minT : maxT;
    s.status = 0;
    return finish();
  }
  if (st.adjustsGain() && (g0 < minG || g0 > maxG)) {
    p.gain = g0 < minG ? minG : maxG;
    s.status = 0;
    return finish();
  }

  // The reading becomes a divisor in the ratio formulas below, so it must not be 0.
  nBri = std::max(nBri, 1);
  // Compares with the threshold held in the state, which may be either of the two configured ones.
  // The test is strict: at threshold 5, a distance of 4 is stable and 5 is not.
  if (std::abs(nBri - target) < int64_t{s.threshold}) {
    s.status = 0;
    if (once)
      KOV_LOG(Debug, "%s: stable now, once finish, nBri = %d, threshold = %d", kTag, nBri, int(s.threshold));
    else
      KOV_LOG(Debug, "%s: stable now, nBri = %d, threshold = %d", kTag, nBri, int(s.threshold));
    outcome = Outcome::kStable;
    return finish();
  }
  if (continuous && s.threshold != cfg.threshold) {
    KOV_LOG(Debug, "%s: threshold, old = %d, new = %d", kTag, int(s.threshold), int(cfg.threshold));
    s.threshold = cfg.threshold;
  }
  const auto& r = s.ref;
  KOV_LOG(Debug, "%s: nBri = %d, aeStatus = %d, aeRefBri = %d, %d, %d, %d", kTag, nBri, int(s.status), r[0].bri,
          r[1].bri, r[2].bri, r[3].bri);
  KOV_LOG(Debug, "%s: nBri = %d, aeStatus = %d, aeRefTime = %d, %d, %d, %d", kTag, nBri, int(s.status), r[0].time,
          r[1].time, r[2].time, r[3].time);
  KOV_LOG(Debug, "%s: nBri = %d, aeStatus = %d, aeRefGain = %d, %d, %d, %d", kTag, nBri, int(s.status), r[0].gain,
          r[1].gain, r[2].gain, r[3].gain);

  if (once) {
    // A one-time run ends when every quantity the policy may adjust has reached its limit in the
    // needed direction. Policies 1 and 3 need both time and gain at the limit.
    const bool timeAtMax = t0 == maxT, gainAtMax = g0 == maxG, timeAtMin = t0 == minT, gainAtMin = g0 == minG;
    const bool dark = nBri < target;
    const bool exhausted = dark ? (policy == 0   ? timeAtMax
                                   : policy == 2 ? gainAtMax
                                                 : timeAtMax && gainAtMax)
                                : (policy == 0   ? timeAtMin
                                   : policy == 2 ? gainAtMin
                                                 : timeAtMin && gainAtMin);
    if (exhausted) {
      if (dark)
        KOV_LOG(Debug, "%s: once exit without stable, too dark, nBri = %d, threshold = %d", kTag, nBri,
                int(s.threshold));
      else
        KOV_LOG(Debug, "%s: once exit without stable, too bright, nBri = %d, threshold = %d", kTag, nBri,
                int(s.threshold));
      s.status = 0;
      outcome = Outcome::kGaveUp;
      return finish();
    }
  }

  // State transition. A branch that sets the values itself ends the step here.
  const bool moved = policy == 2   ? int32_t{g0} != r[0].gain
                     : policy == 0 ? int64_t{t0} != r[0].time
                                   : int64_t{t0} != r[0].time || int32_t{g0} != r[0].gain;
  const bool ref2AtCurrent = int64_t{t0} == r[2].time && int32_t{g0} == r[2].gain;
  switch (s.status) {
    case 0:
      // Before a search starts, the exposure is put into the policy's preferred split. Time 20000
      // at gain 16 with minT 10000 becomes 10000 at 32, if maxG allows. Status stays 0, so the
      // next ready frame supplies ref0.
      if (policy == 3 && t0 != minT && g0 < maxG) {
        p.gain = Fit(ToU16(Truncate(double(t0) / minT * g0)), minG, maxG);
        p.time = minT;
        st.Apply(t0);
        return finish();
      }
      // The time-first counterpart: gain goes to minG and the time grows to keep the product.
      if (policy == 1 && g0 != minG && t0 < maxT) {
        p.time = Fit(st.Snap(st.AtMinGain(t0, g0)), minT, maxT);
        p.gain = minG;
        st.Apply(t0);
        return finish();
      }
      // Falls through to the value computation, so the first ratio step is taken on the same
      // frame.
      st.Record(0, nBri);
      s.status = 1;
      break;
    case 1:
      if (st.ConditionChanged(nBri)) {
        KOV_LOG(Debug, "%s: condition change from 1, nBri = %d", kTag, nBri);
        if (st.Restart(nBri)) st.Apply(t0);
        return finish();
      }
      // The target was crossed upward: the current point becomes the upper reference. An
      // over-exposed reading is not taken as one here.
      if (nBri >= target && s.ref[0].bri < target && nBri <= kOverExposed && moved) {
        st.Record(1, nBri);
        s.last = nBri;
        s.status = 2;
      } else if (nBri < target && s.ref[0].bri > target && moved) {
        // The target was crossed downward. The old ref0 must be copied up before Record overwrites
        // it: with target 120, ref0 at 200 moves to ref1 and a reading of 80 becomes ref0.
        s.ref[1] = s.ref[0];
        s.status = 2;
        s.last = nBri;
        st.Record(0, nBri);
      } else {
        st.Record(0, nBri);
      }
      break;
    case 2:
      if (st.ConditionChanged(nBri)) {
        KOV_LOG(Debug, "%s: condition change from 2, nBri = %d", kTag, nBri);
        if (st.Restart(nBri)) st.Apply(t0);
        return finish();
      }
      // Replaces the reference on the same side of the target as the reading, so the enclosed
      // range narrows with each step.
      st.Record(nBri >= target ? 1 : 0, nBri);
      s.last = nBri;
      // Two references one flicker period apart: search the gain at the shorter time.
      if (policy == 1 && flicker && int64_t{s.ref[1].time} - s.ref[0].time == st.step && int64_t{t0} == s.ref[0].time) {
        // No whole period lies between the references, so time cannot get closer. ref2 starts the
        // gain search from minG, and the switch below already uses status 3 in this step.
        s.status = 3;
        s.ref[2] = {nBri, s.ref[0].time, minG};
      }
      break;
    case 3:
      if (policy != 1) return finish();
      if (st.ConditionChanged(nBri)) {
        KOV_LOG(Debug, "%s: condition change from 3, nBri = %d", kTag, nBri);
        st.TimeFirstRestart(nBri);
        return finish();
      }
      // Same crossing logic as in status 1, now on ref2 and ref3. A crossing at unchanged settings
      // gives no second point.
      if (nBri < target && s.ref[2].bri > target && !ref2AtCurrent) {
        s.ref[3] = s.ref[2];
        s.status = 4;
        s.last = nBri;
        st.Record(2, nBri);
      } else if (nBri >= target && s.ref[2].bri < target && !ref2AtCurrent) {
        st.Record(3, nBri);
        s.last = nBri;
        s.status = 4;
      } else if (nBri >= target && s.ref[2].bri < target) {
        // The settings equal ref2's, so just its brightness is refreshed.
        s.ref[2].bri = nBri;
      } else {
        st.Record(2, nBri);
      }
      break;
    case 4:
      if (policy != 1) return finish();
      if (st.ConditionChanged(nBri)) {
        KOV_LOG(Debug, "%s: condition change from 4, nBri = %d", kTag, nBri);
        st.TimeFirstRestart(nBri);
        return finish();
      }
      st.Record(nBri < target ? 2 : 3, nBri);
      s.last = nBri;
      break;
    default: return finish();
  }

  // The new values.
  int64_t tn = t0, gn = g0;
  const int64_t rawMinT = st.rawMinT, rawMaxT = st.rawMaxT, limit = st.limit;
  const AeRef r0 = s.ref[0], r1 = s.ref[1], r2 = s.ref[2], r3 = s.ref[3];
  switch (s.status) {
    case 1: {
      // Assumes brightness is proportional to exposure: reference 200 and target 120 give a ratio
      // of 0.6. The bounds of 0.1 and 10 limit how far one reading can move the exposure.
      double ratio = double(target) / r0.bri;
      const bool over = r0.bri > kOverExposed;
      if (ratio <= 1) {
        ratio = std::max(ratio, 0.1);
        // The largest time times gain product allowed after over-exposure, as a share of the
        // maximum product. gainCap is the same share of maxG, rounded to nearest: 480 at 500
        // thousandths gives 240.
        const double budget = limit / 1000.0 * double(rawMaxT) * maxG;
        const int64_t gainCap = (int64_t{maxG} * limit + 500) / 1000;
        switch (policy) {
          case 3:
            if (int64_t{r0.time} == minT) {
              gn = Truncate(ratio * r0.gain);
              // A capped step resets the status to 0, so the next ready frame starts a new search
              // from the capped point.
              if (limit > 1 && over) {
                gn = std::min(gn, gainCap);
                s.status = 0;
              }
            } else {
              tn = Truncate(ratio * r0.time);
              gn = r0.gain;
              if (over) {
                // The time would fall below its minimum, so the rest of the reduction goes into
                // gain. Time 2000, gain 400, ratio 0.25 and minimum 1000 give time 1000 and gain
                // 200, which is a quarter of the old product.
                if (tn < rawMinT) {
                  gn = Truncate(ratio * r0.gain * r0.time / double(rawMinT));
                  tn = rawMinT;
                }
                if (limit > 1 && double(tn) * double(gn) > budget) {
                  // The time that uses up the whole budget at maxG.
                  const double capT = limit / 1000.0 * double(rawMaxT);
                  if (double(rawMinT) <= capT) {
                    tn = Truncate(capT);
                    gn = maxG;
                  } else {
                    gn = Truncate(double(rawMaxT) * maxG / double(rawMinT));
                    tn = rawMinT;
                  }
                }
                s.status = 0;
              }
            }
            break;
          case 2:
            gn = Truncate(ratio * r0.gain);
            if (limit > 1 && over) {
              gn = std::min(gn, gainCap);
              s.status = 0;
            }
            break;
          case 0:
            tn = Truncate(ratio * r0.time);
            if (limit > 1 && over) {
              tn = std::min(tn, (rawMaxT * limit + 500) / 1000);
              s.status = 0;
            }
            // Snapping can round a small reduction back to the old time; Unstuck then takes a full
            // period off so that the step has an effect.
            tn = st.Unstuck(st.Snap(tn), true);
            break;
          default:
            if (r0.gain == minG) {
              tn = Truncate(ratio * r0.time);
              if (limit > 1 && double(tn) * r0.gain > budget && over) tn = Truncate(budget / r0.gain);
              tn = st.Unstuck(st.Snap(tn), true);
              gn = minG;
              s.status = 0;
            } else {
              gn = Truncate(ratio * r0.gain);
              tn = r0.time;
              if (over) {
                // Mirror of the gain-first case: gain stops at minG and the remaining reduction
                // goes into time.
                if (gn < minG) {
                  tn = Truncate(ratio * r0.time * r0.gain / double(minG));
                  gn = minG;
                }
                if (limit > 1 && double(tn) * double(gn) > budget) {
                  // Spends the budget at the longest time if the resulting gain is allowed.
                  // Otherwise gain stays at minG and time is cut: with limit 100, maxG 100 and
                  // minG 16, capG is 10, so time becomes 0.625 of rawMaxT.
                  const double capG = limit / 1000.0 * maxG;
                  if (minG <= capG) {
                    gn = Truncate(capG);
                    tn = rawMaxT;
                  } else {
                    tn = Truncate(budget / minG);
                    gn = minG;
                  }
                }
                s.status = 0;
              }
              tn = st.Unstuck(st.Snap(tn), true);
            }
            break;
        }
      } else {
        ratio = std::min(ratio, 10.0);
        switch (policy) {
          case 3:
            // Time grows only after gain is used up; until then gain takes the whole ratio and
            // time is held at minT. A gain beyond maxG is fitted later.
            if (r0.gain == maxG) {
              tn = Truncate(ratio * r0.time);
            } else {
              gn = Truncate(ratio * r0.gain);
              tn = minT;
            }
            break;
          case 2: gn = Truncate(ratio * r0.gain); break;
          case 0: tn = Truncate(ratio * r0.time); break;
          default:
            // Gain grows only when time is at its maximum; otherwise time takes the whole ratio at
            // minG.
            if (int64_t{r0.time} == maxT) {
              tn = maxT;
              gn = Truncate(ratio * r0.gain);
            } else {
              tn = st.Unstuck(st.Snap(Truncate(ratio * r0.time)), false);
              gn = minG;
            }
            break;
        }
      }
      if (policy != 2) tn = st.Snap(tn);
      break;
    }
    case 2: {
      // Linear interpolation between ref0 below and ref1 above the target.
      const bool linear = r1.bri <= kOverExposed;
      // With 80 at 10000, 160 at 20000 and target 120 this gives 20000 - 40 * 10000 / 80 = 15000.
      // Equal brightness in both references returns the upper value instead of dividing by zero.
      auto interp = [&](int64_t a0, int64_t a1) {
        const int64_t d = int64_t{r1.bri} - r0.bri;
        return a1 + (d == 0 ? 0 : (target - r1.bri) * (a1 - a0) / d);
      };
      auto timeRule = [&] { return linear ? interp(r0.time, r1.time) : r0.time + (int64_t{r1.time} - r0.time) / 4; };
      auto gainRule = [&] { return linear ? interp(r0.gain, r1.gain) : (int64_t{r0.gain} + r1.gain) / 2; };
      switch (policy) {
        case 0: tn = timeRule(); break;
        case 2: gn = gainRule(); break;
        case 3:
          // ref0 at maxG means the enclosed range lies in time; otherwise it lies in gain.
          if (r0.gain == maxG) {
            tn = timeRule();
            gn = r0.gain;
          } else {
            gn = gainRule();
            tn = minT;
          }
          break;
        default:
          if (int64_t{r0.time} == maxT) {
            tn = maxT;
            gn = gainRule();
          } else {
            const int64_t cand = st.Snap(timeRule());
            // With more than one period between the references, a candidate landing on either is
            // moved one period inward, so no measured point is repeated. With one period or less,
            // the shorter time is used, which is the condition for entering status 3 on a later
            // frame.
            if (!flicker)
              tn = cand;
            else if (int64_t{r1.time} - r0.time > st.step)
              tn = cand == r0.time ? cand + st.step : cand == r1.time ? cand - st.step : cand;
            else
              tn = r0.time;
            gn = minG;
          }
          break;
      }
      if (policy != 2) tn = st.Snap(tn);
      break;
    }
    case 3:
      // Ratio step on gain alone, with the time fixed at ref2's.
      gn = Truncate(std::min(double(target) / r2.bri, 10.0) * r2.gain);
      tn = st.Snap(r2.time);
      break;
    case 4: {
      // The status 2 interpolation applied to gain, with ref2 below and ref3 above the target and
      // the time held.
      const int64_t d = int64_t{r3.bri} - r2.bri;
      gn = r3.bri <= kOverExposed ? r3.gain + (d == 0 ? 0 : (target - r3.bri) * (int64_t{r3.gain} - r2.gain) / d)
                                  : (int64_t{r2.gain} + r3.gain) / 2;
      tn = st.Snap(r2.time);
      break;
    }
    default: break;
  }

  if (once) {
    // Repeating the same setting would give the same picture, so a one-time run stops here. The
    // comparison uses the values before damping and fitting.
    const bool same = policy == 2 ? gn == g0 : policy == 0 ? tn == t0 : tn == t0 && gn == g0;
    if (same) {
      KOV_LOG(Debug,
              "%s: once exit without stable, step is too big and result is the same as the last one, nBri = %d, "
              "threshold = %d",
              kTag, nBri, int(s.threshold));
      s.status = 0;
      outcome = Outcome::kGaveUp;
      return finish();
    }
  }

  if (st.adjustsTime()) p.time = ToU32(tn);
  if (st.adjustsGain()) p.gain = ToU16(gn);
  // Damping is left out for over-exposed frames so that the reduction takes full effect.
  if (nBri <= kOverExposed) {
    // Damping is the weight of the old value in thousandths: 200 on a move from 10000 to 20000
    // gives 18000.
    const double dt = cfg.timeDamp / 1000.0, dg = cfg.gainDamp / 1000.0;
    if (st.adjustsTime()) p.time = ToU32(Truncate(dt * t0 + (1 - dt) * p.time));
    if (st.adjustsGain()) p.gain = ToU16(Truncate(dg * g0 + (1 - dg) * p.gain));
    // Whether the time was asked to change is judged before damping. A move from 10000 to 20000
    // damped at 600 gives 14000, which snaps back to 10000 at 50 Hz; since a change was asked for,
    // Apply moves it to 20000 anyway.
    st.Apply(t0, tn != t0);
  }
  return finish();
}

AeOutcome RunAutoExposure(AeState& state, AeParams& params, AeParams& applied, const AeSettings& settings,
                          const AeLimits& limits, const AeFrame& frame, const ExposureSnap& snap) {
  // Kept from before the step, because the step may reset the status.
  const uint32_t statusBefore = state.status;
  AeOutcome out;
  out.code = AutoExposureStep(state, params, settings, limits, frame, snap);
  if (params.time != applied.time || params.gain != applied.gain) {
    KOV_LOG(Debug, "%s: %s, new = %u, %hu, old = %u, %hu", "PL_AutoExposure", AeCodeName(out.code), params.time,
            params.gain, applied.time, applied.gain);
    // New values restart the count of frames that do not show them yet.
    state.delay = 0;
    applied.time = params.time;
    applied.gain = params.gain;
    out.send = true;
  } else if (out.code != kAeSkip) {
    KOV_LOG(Debug, "%s: %s, %u, %hu", "PL_AutoExposure", AeCodeName(out.code), params.time, params.gain);
    // Back at rest: the next frame counts as showing the settings.
    if (statusBefore != 0 && state.status == 0) state.delay = limits.frameDelay - 1;
  }
  if (out.code == kAeConverged) out.event = kEventAeConverged;
  if (out.code == kAeGaveUp) out.event = kEventAeGaveUp;
  return out;
}

// Time is in the upper 32 bits, gain in bits 16 to 31 and the flags in bits 8 to 12.
// 0x0000271000201000 gives time 10000, gain 32 and bit 12 set. The bit order in the initialiser
// follows the field order of HwAeReport, so the two must change together.
HwAeReport DecodeHwAeWord(uint64_t word) {
  auto bit = [&](int n) { return ((word >> n) & 1) != 0; };
  return {
      static_cast<uint32_t>(word >> 32), static_cast<uint16_t>(word >> 16), bit(12), bit(11), bit(8), bit(9), bit(10)};
}

AeOutcome ApplyHwAeReport(AeState& state, AeParams& params, AeParams& applied, uint8_t policy,
                          const HwAeReport& report) {
  AeOutcome out;
  // Takes over the reported values just for the quantities the policy adjusts, and asks for a send
  // if they differ from those applied.
  if (report.valid) {
    if (policy != 2) params.time = report.time;
    if (policy != 0) params.gain = report.gain;
    if (params.time != applied.time || params.gain != applied.gain) {
      KOV_LOG(Debug, "%s: new = %u, %hu, old = %u, %hu", "PL_AutoExposure", params.time, params.gain, applied.time,
              applied.gain);
      applied.time = params.time;
      applied.gain = params.gain;
      out.send = true;
    }
  }
  // The stable flag makes each event fire on a change and not on every report. A limit flag is
  // tested before convergence, so it wins when both are set while stable.
  if ((report.overTime || report.overDark || report.overBright) && state.stable) {
    KOV_LOG(Debug, "%s: %s, overBright = %d, overDark = %d, overTime = %d", "PL_AutoExposure", "convfail",
            int(report.overBright), int(report.overDark), int(report.overTime));
    state.stable = 0;
    out.code = kAeGaveUp;
    out.event = kEventAeGaveUp;
  } else if (report.converged && state.stable != 1) {
    KOV_LOG(Debug, "%s: %s", "PL_AutoExposure", "conv");
    state.stable = 1;
    out.code = kAeConverged;
    out.event = kEventAeConverged;
  }
  return out;
}

// ---- Measurement ----

std::optional<AeRect> AeMeasureRect(const AeRect& ae, const AeRect* roi, int width, int height, const char* tag) {
  AeRect rc = ae;
  if (roi) {
    // The measuring rectangle must lie entirely inside the region; it is rejected rather than cut.
    if (ae.left < roi->left || ae.right > roi->right || ae.top < roi->top || ae.bottom > roi->bottom) {
      KOV_LOG(Debug, "%s: bad roi, ae = [%d, %d, %d, %d], roi = [%d, %d, %d, %d]", kTag, ae.left, ae.top, ae.right,
              ae.bottom, roi->left, roi->top, roi->right, roi->bottom);
      return std::nullopt;
    }
    // Moves the rectangle into region coordinates: [100, 100, 300, 200] in a region starting at
    // (50, 80) becomes [50, 20, 250, 120].
    rc = {ae.left - roi->left, ae.top - roi->top, ae.right - roi->left, ae.bottom - roi->top};
    width = std::min(width, roi->right - roi->left);
    height = std::min(height, roi->bottom - roi->top);
  }
  rc.left = std::max(rc.left, 0);
  rc.top = std::max(rc.top, 0);
  rc.right = std::min(rc.right, width);
  rc.bottom = std::min(rc.bottom, height);
  // Rejecting empty rectangles here is what lets the averaging functions divide by the area.
  if (rc.right <= rc.left || rc.bottom <= rc.top) {
    KOV_LOG(Debug, "%s: bad, w = %d, h = %d, rc = [%d, %d, %d, %d]", tag, width, height, rc.left, rc.top, rc.right,
            rc.bottom);
    return std::nullopt;
  }
  return rc;
}

namespace {

int64_t Area(const AeRect& rc) { return int64_t{rc.right - rc.left} * (rc.bottom - rc.top); }

// Visits the samples of the rectangle; rectangle row y lies in buffer row height - 1 - y.
template <class T, class F>
void ForEachSample(ImageView<const T> frame, const AeRect& rc, F&& f) {
  for (int y = rc.top; y < rc.bottom; ++y) {
    const T* row = frame.row(frame.height() - 1 - y);
    for (int x = rc.left; x < rc.right; ++x) f(row, x);
  }
}

// Bits to drop to reach the 8-bit scale: 4 for 12-bit data, 0 for 8 bits or fewer.
int WideShift(uint8_t bitDepth) { return bitDepth > 8 ? bitDepth - 8 : 0; }

}  // namespace

// Averages the brightest percent of the samples by walking a histogram from the top bin down. With
// 100 samples and 5 percent, three samples at 255 and four at 250 give (3 * 255 + 2 * 250) / 5 =
// 253.
template <class T>
int32_t PeakAverage(ImageView<const T> frame, const AeRect& rc, uint8_t percent, uint8_t bitDepth) {
  const size_t bins = sizeof(T) == 1 ? 256 : size_t{1} << std::min<uint8_t>(bitDepth, 16);
  // assign clears the counts but reuses the storage, one buffer per thread and sample type.
  thread_local std::vector<uint32_t> histogram;  // reused by the grab thread frame after frame
  histogram.assign(bins, 0);
  // Samples above the stated bit depth go into the last bin instead of indexing past the end.
  ForEachSample(frame, rc, [&](const T* row, int x) { ++histogram[std::min<size_t>(row[x], bins - 1)]; });
  // At least one sample, so small rectangles neither divide by zero nor return nothing.
  const int64_t k = std::max<int64_t>(Area(rc) * percent / 100, 1);
  int64_t left = k, sum = 0;
  for (size_t b = bins; b-- > 0 && left > 0;) {
    const int64_t take = std::min<int64_t>(left, histogram[b]);
    sum += take * int64_t(b);
    left -= take;
  }
  const int64_t mean = (sum / k) >> (sizeof(T) == 1 ? 0 : WideShift(bitDepth));
  KOV_LOG(Debug, "%s: %u", sizeof(T) == 1 ? "PeakAverageIntensityByte" : "PeakAverageIntensityUshort", unsigned(mean));
  return static_cast<int32_t>(std::min<int64_t>(mean, 255));
}

// Plain mean on the 8-bit scale. The result is not capped here; MeasureBrightness does that.
template <class T>
int64_t MeanBrightness(ImageView<const T> frame, const AeRect& rc, uint8_t bitDepth) {
  int64_t sum = 0;
  ForEachSample(frame, rc, [&](const T* row, int x) { sum += row[x]; });
  if constexpr (sizeof(T) == 1) {
    const int64_t mean = sum / Area(rc);
    KOV_LOG(Debug, "%s: %u", "AvgIntensityByte", unsigned(mean));
    return mean;
  } else {
    const int64_t mean = sum / Area(rc) / (int64_t{1} << WideShift(bitDepth));
    KOV_LOG(Debug, "%s: %lld", "AvgIntensityUshort", static_cast<long long>(mean));
    return mean;
  }
}

int64_t LumaBrightness(ImageView<const uint8_t> frame, const AeRect& rc, PixelFormat format) {
  if (format != PixelFormat::Vuyy && format != PixelFormat::Uyvy) return 0;
  // Byte of each pixel's luma within its pair of pixels (four bytes).
  const std::array<int, 2> luma = format == PixelFormat::Vuyy ? std::array<int, 2>{2, 3} : std::array<int, 2>{1, 3};
  int64_t sum = 0;
  for (int y = rc.top; y < rc.bottom; ++y) {
    const uint8_t* row = frame.row(frame.height() - 1 - y);
    for (int x = rc.left; x < rc.right; ++x) {
      // x & ~1 is the first pixel of the pair, and each pixel takes two bytes. For Uyvy, x = 5
      // reads byte 8 + 3 = 11.
      const int v = row[(x & ~1) * 2 + luma[size_t(x & 1)]];
      // Maps 16 to 0 and 235 to 254; values below 16 contribute a negative amount.
      sum += static_cast<int>((v - 16) * 1.164);  // video range to full range
    }
  }
  const int64_t mean = sum / Area(rc);
  KOV_LOG(Debug, "%s: %llu", "AvgIntensityYuv", static_cast<unsigned long long>(mean));
  return mean;
}

template <class T>
int64_t GmcyBrightness(ImageView<const T> frame, const AeRect& rc) {
  int64_t sum = 0;
  ForEachSample(frame, rc, [&](const T* row, int x) { sum += row[x]; });
  // Scaling before the division keeps the fraction: a sum of 58 over 10 samples gives 8, while
  // dividing first would give 7.
  const int64_t mean = (sum * 3 / 2) / Area(rc);
  KOV_LOG(Debug, "%s: %u", "AvgIntensityGmcy", unsigned(mean));
  return mean;
}

// Computes brightness from three 64-bit little-endian channel totals instead of pixels, using the
// BT.601 luma weights in the order red, green, blue.
std::optional<int64_t> SumsBrightness(std::span<const uint8_t> sums, int64_t area, uint8_t bits) {
  ByteReader reader(sums);
  std::array<int64_t, 3> rgb{};
  for (auto& v : rgb) {
    // The low half is read in its own statement because the operands of | have no fixed evaluation
    // order, and the reads must happen low half first.
    const uint64_t lo = reader.u32le();
    v = static_cast<int64_t>(lo | uint64_t{reader.u32le()} << 32);
  }
  if (!reader.ok() || area <= 0) return std::nullopt;
  double bri = (0.299 * double(rgb[0]) + 0.587 * double(rgb[1]) + 0.114 * double(rgb[2])) / double(area);
  if (bits > 8) bri /= double(int64_t{1} << (bits - 8));
  const int64_t v = Truncate(bri);
  KOV_LOG(Debug, "%s: %lld, rgb = %lld, %lld, %lld", "GetAverageIntensityIsp", static_cast<long long>(v),
          static_cast<long long>(rgb[0]), static_cast<long long>(rgb[1]), static_cast<long long>(rgb[2]));
  return v;
}

// Picks the source in order of precedence: the camera's own value, the peak average for raw
// formats, the appended sums, then a mean chosen by pixel format. An empty result means no
// reading, which AutoExposureStep answers with a skip if it is passed on as the frame's
// brightness.
template <class T>
std::optional<int32_t> MeasureBrightness(const AeSource<T>& source) {
  // Percentages of 0 or from 100 up select the plain mean.
  const bool peak = source.percent >= 1 && source.percent <= 99;
  auto cap = [](int64_t v) { return static_cast<int32_t>(std::min<int64_t>(v, 255)); };
  if (source.cameraMeasured) {
    const int32_t v = peak ? source.cameraPeak : source.cameraAverage;
    // A negative camera value counts as no measurement.
    if (v < 0) return std::nullopt;
    return cap(v);
  }
  const auto format = static_cast<uint8_t>(source.format);
  const bool raw = format < 5 || format > 11;
  // The tag only labels log lines, but its conditions repeat the choices made below and must be
  // kept in step with them.
  const char* tag = raw && peak           ? (sizeof(T) == 1 ? "PeakAverageIntensityByte" : "PeakAverageIntensityUshort")
                    : source.appendedSums ? "GetAverageIntensityIsp"
                    : !raw && (format == 9 || format == 10) ? "AvgIntensityGmcy"
                    : !raw                                  ? "AvgIntensityYuv"
                    : sizeof(T) == 1                        ? "AvgIntensityByte"
                                                            : "AvgIntensityUshort";
  const auto rc = AeMeasureRect(source.ae, source.roi, source.frame.width(), source.frame.height(), tag);
  if (!rc) return std::nullopt;
  if (raw && peak) return PeakAverage(source.frame, *rc, source.percent, source.bitDepth);
  if (source.appendedSums) {
    const auto v = SumsBrightness(source.sums, Area(*rc), source.sumBits);
    if (!v) return std::nullopt;
    return cap(*v);
  }
  switch (source.format) {
    case PixelFormat::Vuyy:
    case PixelFormat::Uyvy:
      // LumaBrightness takes a byte view, so the call must be compiled out for 16-bit samples,
      // which then yield no reading.
      if constexpr (sizeof(T) == 1) return cap(LumaBrightness(source.frame, *rc, source.format));
      return std::nullopt;
    case PixelFormat::Yuv411:
    case PixelFormat::Yuv444: return 0;
    case PixelFormat::Rgb888: return std::nullopt;  // not measured on the host
    case PixelFormat::Gmcy8:
    case PixelFormat::Gmcy12: return cap(GmcyBrightness(source.frame, *rc));
    default: return cap(MeanBrightness(source.frame, *rc, source.bitDepth));
  }
}

// The template bodies live in this source file, so other files can link only against the sample
// types instantiated here.
template int32_t PeakAverage<uint8_t>(ImageView<const uint8_t>, const AeRect&, uint8_t, uint8_t);
template int32_t PeakAverage<uint16_t>(ImageView<const uint16_t>, const AeRect&, uint8_t, uint8_t);
template int64_t MeanBrightness<uint8_t>(ImageView<const uint8_t>, const AeRect&, uint8_t);
template int64_t MeanBrightness<uint16_t>(ImageView<const uint16_t>, const AeRect&, uint8_t);
template int64_t GmcyBrightness<uint8_t>(ImageView<const uint8_t>, const AeRect&);
template int64_t GmcyBrightness<uint16_t>(ImageView<const uint16_t>, const AeRect&);
template std::optional<int32_t> MeasureBrightness<uint8_t>(const AeSource<uint8_t>&);
template std::optional<int32_t> MeasureBrightness<uint16_t>(const AeSource<uint16_t>&);

}  // namespace kov::pipeline
