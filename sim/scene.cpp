// The scene that every simulated sensor looks at, and the way a frame's setup turns
// it into samples.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "kovsim/sensor_camera.h"

namespace kovsim {
namespace {

// The field the built-in scene is laid out on, in sensor pixels.
constexpr double kFieldWidth = 3040;
constexpr double kFieldHeight = 2048;

struct Star {
  double x, y;     // on the field
  double peak;     // radiance at the centre
  double r, g, b;  // colour
};
constexpr Star kStars[] = {
    {412, 300, 6.0, 1.0, 0.9, 0.8},   {1503, 1010, 9.0, 0.8, 0.9, 1.0}, {2711, 455, 4.0, 1.0, 0.6, 0.4},
    {860, 1620, 3.0, 0.6, 0.8, 1.0},  {2210, 1780, 7.0, 1.0, 1.0, 1.0}, {2950, 1300, 2.5, 1.0, 0.8, 0.6},
    {120, 1900, 5.0, 0.9, 0.9, 1.0},  {1900, 120, 3.5, 1.0, 0.7, 0.5},  {640, 860, 2.0, 0.7, 0.9, 1.0},
    {2480, 960, 8.0, 1.0, 0.95, 0.9},
};
constexpr double kStarSigma = 2.0;
// At five sigma, 10 pixels, a star has fallen below 4 millionths of its peak, so cutting it off
// there leaves no visible edge.
constexpr double kStarReach = 5 * kStarSigma;

// The background's colour, red to blue, and the mono response.
constexpr double kTint[] = {1.0, 0.85, 0.65, 0.85};

constexpr double kNoiseFraction = 0.003;  // of the full scale, either way

uint64_t Mix(uint64_t v) {
  v += 0x9E3779B97F4A7C15ull;
  v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
  v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
  return v ^ (v >> 31);
}

struct Exposure {
  double scale;  // samples per unit of radiance
  double black;
  double fullScale;
};

Exposure ExposureOf(const SceneFrame& f) {
  // 12 bits give 4095. The clamp keeps the shift in range, so 0 bits count as 1 and more than 16
  // as 16.
  const double fullScale = double((1u << std::clamp(f.bits, 1u, 16u)) - 1);
  return {f.exposureMicros / 10000.0 * f.gain * 0.5 * fullScale, double(f.blackLevel), fullScale};
}

double Radiance(const ScenePicture* picture, double x, double y, int channel) {
  return picture ? picture->radiance(x, y, channel) : SceneRadiance(x, y, channel);
}

}  // namespace

// The picture repeats beyond its edges: at a width of 640, x 650 reads column 10. Coordinates must
// not be negative, as they are cast to an unsigned type. Channel 3 is the usual luma mix of red,
// green and blue.
double ScenePicture::radiance(double x, double y, int channel) const {
  const auto px = static_cast<size_t>(x) % width;
  const auto py = static_cast<size_t>(y) % height;
  const float* c = &rgb[(py * width + px) * 3];
  return channel < 3 ? c[channel] : 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
}

// A binary PPM: "P6", width, height and the largest value, each after white space
// and comments, one white-space byte, then the samples (two bytes, most significant
// first, when the largest value is above 255).
std::shared_ptr<const ScenePicture> LoadScenePicture(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  // Reads one number and the white-space byte after it, so after the third call the stream stands
  // on the first sample. It gives -1 when there is no digit or something else follows. Digits are
  // taken only while the value is below a million, which keeps it from overflowing, and a longer
  // number fails on its next digit.
  const auto field = [&in]() -> long {
    int c = in.get();
    while (c == '#' || std::isspace(c)) {
      if (c == '#')
        while (c != '\n' && c != EOF) c = in.get();
      c = in.get();
    }
    long v = 0;
    bool any = false;
    while (c >= '0' && c <= '9' && v < 1000000) {
      v = v * 10 + (c - '0');
      any = true;
      c = in.get();
    }
    return any && std::isspace(c) ? v : -1;
  };
  if (in.get() != 'P' || in.get() != '6') return nullptr;
  // The calls consume the stream, so the order of these declarators is the order of the header.
  const long width = field(), height = field(), maxval = field();
  // The cap on pixels bounds the buffer a header can ask for; 8192 by 8192 is just allowed.
  if (width <= 0 || height <= 0 || maxval <= 0 || maxval > 65535 || width * height > (1L << 26)) return nullptr;
  const size_t bytes = maxval > 255 ? 2 : 1;
  std::vector<uint8_t> raw(static_cast<size_t>(width * height) * 3 * bytes);
  // A file with too few samples fails here; bytes after the last sample are ignored.
  if (!in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()))) return nullptr;
  auto picture = std::make_shared<ScenePicture>();
  picture->width = static_cast<uint32_t>(width);
  picture->height = static_cast<uint32_t>(height);
  picture->rgb.resize(raw.size() / bytes);
  for (size_t i = 0; i < picture->rgb.size(); ++i) {
    const unsigned v = bytes == 2 ? unsigned{raw[2 * i]} << 8 | raw[2 * i + 1] : raw[i];
    // Scaled by the file's own largest value, so white is 1.0 at either sample size.
    picture->rgb[i] = static_cast<float>(double(v) / double(maxval));
  }
  return picture;
}

std::shared_ptr<const ScenePicture> ScenePictureFromEnvironment() {
  const char* path = std::getenv("KOVALINDER_SIM_SCENE");
  if (!path || !*path) return nullptr;
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const ScenePicture>> loaded;
  std::lock_guard lock(mutex);
  // The entry starts as null and stays so if loading fails. A bad path is therefore reported once
  // and not tried again, and later cameras share the picture already loaded. The lock is held
  // while loading, so two threads cannot load the same file twice.
  const auto [it, fresh] = loaded.try_emplace(path);
  if (fresh) {
    it->second = LoadScenePicture(path);
    if (!it->second) std::fprintf(stderr, "kovsim: %s is no binary PPM; the built-in scene stands in\n", path);
  }
  return it->second;
}

// A background that brightens to the right and downwards, plus the stars near the point. Red at
// (1520, 1024) is 0.08 + 0.25 + 0.05 = 0.38 before stars. The channel indexes kTint, so it must be
// 0 to 3.
double SceneRadiance(double x, double y, int channel) {
  double v = (0.08 + 0.5 * x / kFieldWidth + 0.1 * y / kFieldHeight) * kTint[channel];
  for (const Star& s : kStars) {
    const double dx = x - s.x, dy = y - s.y;
    if (std::abs(dx) > kStarReach || std::abs(dy) > kStarReach) continue;
    const double colour = channel == 0 ? s.r : channel == 1 ? s.g : channel == 2 ? s.b : (s.r + s.g + s.b) / 3;
    v += s.peak * colour * std::exp(-(dx * dx + dy * dy) / (2 * kStarSigma * kStarSigma));
  }
  return v;
}

int SceneChannel(const SceneFrame& f, uint32_t px, uint32_t py) {
  if (f.mono) return 3;
  // The filter as RGGB, shifted by the order's phase.
  uint32_t x = f.x + px, y = f.y + py;
  switch (f.bayer) {
    case BayerOrder::RGGB: break;
    // Moves the first pixel to an odd column of RGGB, which is green, and the next one to red. The
    // parity includes the window's origin, so an odd origin shifts the pattern as well.
    case BayerOrder::GRBG: ++x; break;
    case BayerOrder::GBRG: ++y; break;
    case BayerOrder::BGGR: ++x, ++y; break;
  }
  if ((y & 1) == 0) return (x & 1) == 0 ? 0 : 1;
  return (x & 1) == 0 ? 1 : 2;
}

// The value RenderScene() computes from the built-in scene without noise, before the shift to the
// top bits. A test of aligned frames has to shift it itself.
uint32_t ExpectedSample(const SceneFrame& f, uint32_t px, uint32_t py) {
  const Exposure e = ExposureOf(f);
  const double v =
      e.black + SceneRadiance(double(f.x + px) * f.bin, double(f.y + py) * f.bin, SceneChannel(f, px, py)) * e.scale;
  return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, e.fullScale)));
}

void RenderScene(const SceneFrame& f, const ScenePicture* picture, uint8_t* out) {
  const Exposure e = ExposureOf(f);
  const double noise = f.noise && !picture ? kNoiseFraction * e.fullScale : 0;
  // Aligned 12-bit samples move up by four bits, so 4095 becomes 65520.
  const uint32_t shift = f.msbAligned && f.bits < 16 ? 16 - f.bits : 0;
  for (uint32_t py = 0; py < f.height; ++py) {
    const double y = double(f.y + py) * f.bin;
    for (uint32_t px = 0; px < f.width; ++px) {
      double v = e.black + Radiance(picture, double(f.x + px) * f.bin, y, SceneChannel(f, px, py)) * e.scale;
      if (noise > 0) {
        // Keyed by frame number, row and column, so the same frame renders the same way again.
        const uint64_t h = Mix(uint64_t{f.number} << 40 ^ uint64_t{py} << 20 ^ px);
        v += noise * (double(h >> 11) / double(1ull << 53) * 2 - 1);
      }
      const uint32_t sample = static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, e.fullScale))) << shift;
      *out++ = static_cast<uint8_t>(sample);
      if (f.bytesPerSample == 2) *out++ = static_cast<uint8_t>(sample >> 8);
    }
  }
}

bool PacedByEnvironment() {
  const char* pace = std::getenv("KOVALINDER_SIM_PACE");
  // Only the exact text "0" turns pacing off; an unset variable or other text leaves it on.
  return !(pace && std::strcmp(pace, "0") == 0);
}

std::chrono::steady_clock::time_point NextFrameDue(std::chrono::steady_clock::time_point lastDue,
                                                   std::chrono::steady_clock::time_point now, double periodMicros,
                                                   bool steady) {
  const auto period = std::chrono::microseconds(static_cast<int64_t>(periodMicros));
  // With a last due time of 100 ms and a period of 40 ms, a steady call at 105 ms gives 140 ms,
  // not 145. A call at 150 ms has missed that slot and gives 190 ms, so a late stream does not
  // catch up with a burst of frames.
  return steady && lastDue + period > now ? lastDue + period : now + period;
}

uint32_t PrerenderedByEnvironment() {
  const char* count = std::getenv("KOVALINDER_SIM_PRERENDER");
  if (!count || !*count) return 0;
  // Text without a number counts as 0, and so does a negative value; 500 is cut to 64.
  return static_cast<uint32_t>(std::clamp(std::strtol(count, nullptr, 10), 0L, 64L));
}

}  // namespace kovsim
