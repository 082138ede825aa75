/*
 * Builds and selects the look-up tables that map a sample to its toned value. CalcToneMapLut fills
 * the tables held in ToneTables, and ToneTable8 or ToneTable16 then picks the table to read, so
 * the build must come first and with the same inputs. Sources that need no conversion are returned
 * directly instead of being copied. The fixed 16-bit curve is interpolated once from a few given
 * points and the 8-bit table, then shared; the filmic curve is computed from a formula.
 */
#include "imaging/tone_curve.h"

#include <cmath>
#include <memory>
#include <vector>

namespace kov::imaging {

const std::array<uint8_t, 256> kFixedToneTable8{
    0,   0,   1,   1,   3,   4,   6,   8,   10,  12,  14,  16,  19,  21,  23,  25,   //
    27,  29,  31,  33,  35,  38,  40,  42,  44,  46,  48,  50,  52,  54,  56,  58,   //
    60,  62,  63,  65,  67,  69,  71,  73,  75,  76,  78,  80,  82,  84,  85,  87,   //
    89,  91,  92,  94,  96,  97,  99,  101, 102, 104, 106, 107, 109, 110, 112, 114,  //
    115, 117, 118, 120, 121, 123, 124, 126, 127, 129, 130, 131, 133, 134, 136, 137,  //
    138, 140, 141, 143, 144, 145, 147, 148, 149, 150, 152, 153, 154, 156, 157, 158,  //
    159, 161, 162, 163, 164, 165, 166, 168, 169, 170, 171, 172, 173, 174, 176, 177,  //
    178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193,  //
    194, 195, 196, 197, 198, 199, 200, 200, 201, 202, 203, 204, 205, 206, 206, 207,  //
    208, 209, 210, 211, 211, 212, 213, 214, 214, 215, 216, 217, 217, 218, 219, 220,  //
    220, 221, 222, 222, 223, 224, 224, 225, 226, 226, 227, 227, 228, 229, 229, 230,  //
    230, 231, 232, 232, 233, 233, 234, 234, 235, 235, 236, 236, 237, 237, 238, 238,  //
    239, 239, 240, 240, 241, 241, 241, 242, 242, 243, 243, 243, 244, 244, 245, 245,  //
    245, 246, 246, 246, 247, 247, 247, 248, 248, 248, 249, 249, 249, 249, 250, 250,  //
    250, 250, 251, 251, 251, 251, 252, 252, 252, 252, 252, 253, 253, 253, 253, 253,  //
    253, 254, 254, 254, 254, 254, 254, 254, 254, 255, 255, 255, 255, 255, 255, 255,  //
};

namespace {

// The 16-bit curve is fixed at these points: 0 up to index 263, then every 4096.
constexpr int kFixedZeroEnd = 263;
// Entry k is the curve's value at index 4096 k, for example 6907 at 4096. Entry 0 is not read
// below, where the zero stretch is given as two knots of its own.
constexpr std::array<uint16_t, 16> kFixedEvery4096{0,     6907,  15356, 22777, 29483, 35373, 40754, 45634,
                                                   49730, 53312, 56540, 59110, 61207, 62965, 64250, 65021};

struct Knot {
  double x;
  double y;
};

// Monotone cubic Hermite interpolation through knots with increasing x and
// non-decreasing y: the slopes are the weighted harmonic means of the neighbouring
// secants (zero at a flat or turning knot), so the curve never overshoots a knot.
class MonotoneCurve {
 public:
  // Needs at least two knots and strictly increasing x, since n - 2 indexes a secant and x
  // distances are divisors.
  explicit MonotoneCurve(std::vector<Knot> knots) : knots_(std::move(knots)), slopes_(knots_.size()) {
    const size_t n = knots_.size();
    std::vector<double> secant(n - 1);
    for (size_t k = 0; k + 1 < n; ++k) secant[k] = (knots_[k + 1].y - knots_[k].y) / (knots_[k + 1].x - knots_[k].x);
    slopes_[0] = secant[0];
    slopes_[n - 1] = secant[n - 2];
    for (size_t k = 1; k + 1 < n; ++k) {
      // This branch also keeps zero secants out of the divisions below.
      if (secant[k - 1] <= 0 || secant[k] <= 0) {
        slopes_[k] = 0;
        continue;
      }
      const double h0 = knots_[k].x - knots_[k - 1].x;
      const double h1 = knots_[k + 1].x - knots_[k].x;
      const double w1 = 2 * h1 + h0;
      const double w2 = h1 + 2 * h0;
      // With equal spacing and secants 1 and 3 this gives 6 / (3/1 + 3/3) = 1.5, below the plain
      // mean of 2.
      slopes_[k] = (w1 + w2) / (w1 / secant[k - 1] + w2 / secant[k]);
    }
  }

  // Moves a remembered segment to x, so ascending calls rarely step more than once. The call
  // changes segment_, so one object must not be shared between threads without locking.
  double operator()(double x) {
    while (segment_ + 2 < knots_.size() && x > knots_[segment_ + 1].x) ++segment_;
    while (segment_ > 0 && x < knots_[segment_].x) --segment_;
    const Knot& a = knots_[segment_];
    const Knot& b = knots_[segment_ + 1];
    const double h = b.x - a.x;
    // t runs from 0 at knot a to 1 at knot b; at either end the other terms vanish and the knot's
    // own y remains.
    const double t = (x - a.x) / h;
    const double t2 = t * t;
    const double t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * a.y + (t3 - 2 * t2 + t) * h * slopes_[segment_] + (-2 * t3 + 3 * t2) * b.y +
           (t3 - t2) * h * slopes_[segment_ + 1];
  }

 private:
  // Must stay declared before slopes_, whose initialiser reads knots_.size().
  std::vector<Knot> knots_;
  std::vector<double> slopes_;
  size_t segment_ = 0;
};

std::unique_ptr<ValueTable<uint16_t>> BuildFixedToneTable16() {
  // First a curve through the given points alone; it places each 8-bit sample inside
  // the 256 values that its 8-bit entry allows.
  std::vector<Knot> coarse{{0, 0}, {kFixedZeroEnd, 0}};
  for (size_t k = 1; k < kFixedEvery4096.size(); ++k) coarse.push_back({4096.0 * k, double(kFixedEvery4096[k])});
  coarse.push_back({65535, 65535});
  MonotoneCurve guide(coarse);

  // Then the curve through the given points and through those placed samples.
  std::vector<Knot> fine{{0, 0}, {kFixedZeroEnd, 0}};
  size_t next4096 = 1;
  // Sample 1 lies at 257, inside the zero stretch, and sample 255 is the closing knot at 65535, so
  // both are left out.
  for (int i = 2; i < 255; ++i) {
    const double x = 257.0 * i;
    // Merges the given points in x order: 4096 goes in just before sample 16 at 4112. No 4096 k
    // here equals a 257 i, so x never repeats.
    for (; next4096 < kFixedEvery4096.size() && 4096.0 * next4096 < x; ++next4096)
      fine.push_back({4096.0 * next4096, double(kFixedEvery4096[next4096])});
    // Entry 27 at i = 16 allows 6912..7167; clamping to that range makes the 16-bit value shifted
    // right by 8 give 27 again.
    const double low = kFixedToneTable8[i] * 256.0;
    const double y = std::round(std::fmin(std::fmax(guide(x), low), low + 255));
    fine.push_back({x, y});
  }
  for (; next4096 < kFixedEvery4096.size(); ++next4096)
    fine.push_back({4096.0 * next4096, double(kFixedEvery4096[next4096])});
  fine.push_back({65535, 65535});
  MonotoneCurve curve(fine);

  auto table = std::make_unique<ValueTable<uint16_t>>();
  for (size_t i = 0; i < table->size(); ++i)
    (*table)[i] = static_cast<uint16_t>(std::fmin(std::fmax(std::round(curve(double(i))), 0.0), 65535.0));
  return table;
}

double FilmicValue(size_t i, double maxValue) {
  // Maps the index to about 0.002..0.5. The offset keeps y above zero, so the logarithm below
  // stays finite.
  const double x = (double(i) / maxValue) * 0.4980392156862745 + 0.00196078431372549;
  double y = x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14);
  y = y > 1 ? 1 : (y < 0 ? 0 : y);
  // Amounts to (1.62 y) to the power 1.133, roughly; y is about 0.616 at the last index, which
  // brings z to about 1.
  double z = std::pow(10.0, (-0.210202931642463 - std::log10(y)) / 3.1040042416733304 * -3.5178026940930205);
  z = z > 1 ? 1 : (z < 0 ? 0 : z);
  double v;
  // A z within rounding error of 1 counts as 1, because FilmicCurve truncates and would otherwise
  // store one less than the maximum.
  if (z + 2.220446049250313e-16 >= 1) {
    v = 1;
  } else {
    v = z <= 0.0031308 ? 12.92 * z : 1.055 * std::pow(z, 0.4166666666666667) - 0.055;
    v = v > 1 ? 1 : (v < 0 ? 0 : v);
  }
  return v * maxValue;
}

template <class T>
void FilmicCurve(std::span<T> table) {
  // Without this, size() - 1 would wrap around.
  if (table.empty()) return;
  const double maxValue = double(table.size() - 1);
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<T>(FilmicValue(i, maxValue));
}

// A 65536-entry curve cut down to 2^bits entries.
void CutDown(const uint16_t* curve, int bits, std::span<uint16_t> out) {
  // For 12 bits the shift is 4: entry i takes curve[16 i] >> 4, so 4095 reads index 65520.
  const int shift = 16 - bits;
  for (size_t i = 0; i < (size_t{1} << bits); ++i) out[i] = static_cast<uint16_t>(curve[i << shift] >> shift);
}

}  // namespace

const ValueTable<uint16_t>& FixedToneTable16() {
  // Initialisation of a local static runs once even when several threads arrive together.
  static const std::unique_ptr<ValueTable<uint16_t>> table = BuildFixedToneTable16();
  return *table;
}

void FilmicToneCurve(std::span<uint8_t> table) { FilmicCurve(table); }
void FilmicToneCurve(std::span<uint16_t> table) { FilmicCurve(table); }

// The order of the tests, application curve, fixed, filmic, must match ToneTable16.
void CalcToneMapLut(const ToneInputs& in, ToneTables& tables) {
  const int bits = in.bitDepth;
  if (bits <= 8) {
    if (in.flagWord & kToneFilmicFlag) FilmicToneCurve(std::span<uint8_t>(tables.map8));
    return;
  }
  const int usedBits = bits > 16 ? 16 : bits;
  if (in.curve16) {
    // At 16 bits nothing is copied, as ToneTable16 hands out the source curve itself.
    if (usedBits < 16) CutDown(in.curve16, usedBits, tables.map16);
  } else if (in.flagWord & kToneFixedFlag) {
    if (usedBits < 16) CutDown(FixedToneTable16().data(), usedBits, tables.map16);
  } else if (in.flagWord & kToneFilmicFlag) {
    // The span's length sets the output range: 10 bits give 1024 entries ending at 1023.
    FilmicToneCurve(std::span<uint16_t>(tables.map16.data(), size_t{1} << usedBits));
  }
}

// The result points into the caller's curve, the constant table or `tables`, so it lives no longer
// than its source.
const uint8_t* ToneTable8(const uint8_t* curve8, uint32_t flagWord, const ToneTables& tables) {
  if (curve8) return curve8;
  if (flagWord & kToneFixedFlag) return kFixedToneTable8.data();
  if (flagWord & kToneFilmicFlag) return tables.map8.data();
  return nullptr;
}

// Meant for depths above 8, where CalcToneMapLut writes map16.
const uint16_t* ToneTable16(const ToneInputs& in, const ToneTables& tables) {
  const bool full = in.bitDepth >= 16;
  if (in.curve16) return full ? in.curve16 : tables.map16.data();
  if (in.flagWord & kToneFixedFlag) return full ? FixedToneTable16().data() : tables.map16.data();
  if (in.flagWord & kToneFilmicFlag) return tables.map16.data();
  return nullptr;
}

}  // namespace kov::imaging
