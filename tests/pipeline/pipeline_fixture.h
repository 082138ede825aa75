// Rigs for the pipeline's tests: a front over a test-only model, an in-memory settings
// store and a recording device (`Front`, `SetterRig`); a front whose frame read a test
// scripts (`TestUnit`, `TestFront`); a front with a pipeline object for the frame bodies
// (`BodyRig`); and the defect block that a camera returns.
#pragma once

#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/capability.h"
#include "base/model.h"
#include "imaging/demosaic.h"
#include "pipeline/defects.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_engine.h"
#include "pipeline/pl_params.h"
#include "store/implcfg.h"
#include "tests/pipeline/recording_cam.h"
#include "tests/pipeline/test_model.h"

namespace kov::testing {

// ---- A front with its store and device ----

// Declared in this order so that the store and the device outlive the front.
struct Front {
  explicit Front(Model m, const char* params = "fake") : model(m), cfg(model, params) {
    pl = std::make_unique<pipeline::PlBase>(&model, &cfg);
    pl->device = &cam;
  }
  ~Front() { pl.reset(); }

  Model model;
  Implcfg cfg;
  RecordingCam cam;
  std::unique_ptr<pipeline::PlBase> pl;
};

// Model bits 0-2: the sensor takes exposure and gain.
inline constexpr uint64_t kSensorExposureBit = Bit(Capability::SensorExposure0);
// Device capability bit 34: the camera runs its own auto exposure.
inline constexpr uint64_t kHwAeCap = uint64_t{1} << 34;

using Calls = std::vector<std::string>;  // the device calls recorded, in order

// A front on an open device with a pipeline object made the way a stream start makes
// it, for the setters; the recorded calls start after the creation.
struct SetterRig : Front {
  // `caps` is the device's capability word; it decides what the pipeline object copies.
  explicit SetterRig(Model m = MakeColorModel(kSensorExposureBit), uint64_t caps = 0, bool engine = true) : Front(m) {
    cam.caps = caps;
    pl->deviceReady = 1;
    pl->deviceOpen = 1;
    pl->hooks.onExpoChanged = [this] { ++expoChanged; };
    pl->hooks.onChromeChanged = [this] { ++chromeChanged; };
    if (engine) pl->PLNew(nullptr);
    cam.clear();
  }

  pipeline::PLEngine<uint8_t>& e() { return *pl->engine8; }
  // The camera's own auto exposure, as the stream start switches it on.
  void hwAeActive() { e().hwAeActive = true; }

  Implcfg* const store = &cfg;
  int expoChanged = 0;
  int chromeChanged = 0;
};

// ---- A front without a store, whose frame read a test scripts ----

class TestUnit : public pipeline::PlBase {
 public:
  explicit TestUnit(const Model* model, transport::Cam* cam = nullptr) : PlBase(model, nullptr) { device = cam; }

  // The frame read: fills the buffer and answers > 0, 0 or < 0. Empty: no frame.
  std::function<int(pipeline::FrontBuffer&, uint32_t width, uint32_t height)> read;
  int reads = 0;
  std::vector<std::pair<uint32_t, uint32_t>> reserved;  // (length, address) handed on

  int DataProcess(pipeline::FrontBuffer* b, uint32_t width, uint32_t height, const std::atomic<bool>*) override {
    ++reads;
    return read ? read(*b, width, height) : 0;
  }
  void SetReservedEEPROM(uint32_t length, uint32_t address) override { reserved.emplace_back(length, address); }

  // A pipeline object of this unit's geometry for the format, without the creation
  // steps that these tests do not need.
  template <class T>
  std::shared_ptr<pipeline::PLEngine<T>> attach(uint8_t format, uint8_t bitDepth = sizeof(T) == 1 ? 8 : 12) {
    auto e = std::make_shared<pipeline::PLEngine<T>>();
    e->model = model;
    e->pixelFormat = format;
    e->bitDepth = bitDepth;
    e->bayer = model->bayer;
    const pipeline::FrameSize size = CurrentFrameSize();
    e->width = size.width;
    e->height = size.height;
    e->cfg.flags = pipeline::kCfgDefaultFlags;
    pixelFormat = format;
    if constexpr (sizeof(T) == 1)
      engine8 = e;
    else
      engine16 = e;
    return e;
  }
};

// A front buffer with its own memory.
struct TestFront {
  std::vector<uint8_t> memory;
  pipeline::FrontBuffer b;
  explicit TestFront(size_t bytes) : memory(bytes) {
    b.baseData = b.data = memory.data();
    b.capacity = memory.size();
  }
  template <class T>
  T* samples() {
    return reinterpret_cast<T*>(b.data);
  }
};

// ---- A front and its pipeline object, for the frame bodies and the still chain ----

// Made by the creation path; the frame size is set directly.
template <class T>
struct BodyRig {
  Model model;
  std::unique_ptr<TestUnit> unit;
  std::shared_ptr<pipeline::PLEngine<T>> engine;

  BodyRig(const Model& m, uint8_t format, uint8_t kind, int width, int height, bool bgr = false) : model(m) {
    unit = std::make_unique<TestUnit>(&model);
    unit->pixelFormat = format;
    unit->outputKind = kind;
    unit->bgr = bgr ? 1 : 0;
    unit->PLNew(nullptr);
    if constexpr (sizeof(T) == 1)
      engine = unit->engine8;
    else
      engine = unit->engine16;
    engine->width = static_cast<uint32_t>(width);
    engine->height = static_cast<uint32_t>(height);
  }

  // Changes the parameter block as a setter does, then derives the tables again.
  template <class F>
  void set(F&& change) {
    {
      std::lock_guard lock(engine->paramLock);
      change(engine->cfg);
    }
    pipeline::PL_UpdateParams(*engine, true);
  }

  int width() const { return static_cast<int>(engine->width); }
  int height() const { return static_cast<int>(engine->height); }
  // Bytes of an output image of the object's kind.
  template <class S>
  size_t outputBytes(int w, int h) const {
    return static_cast<size_t>(imaging::OutputStride<S>(w, engine->components)) * static_cast<size_t>(h) * sizeof(S);
  }

  // A raw frame of the object's size with varied samples below 2^bits.
  std::vector<T> frame(uint32_t seed = 1, int bits = sizeof(T) * 8) const {
    std::vector<T> f(static_cast<size_t>(width()) * static_cast<size_t>(height()) + 4096);
    uint32_t x = seed * 2654435761u + 12345u;
    const uint32_t mask = bits >= 16 ? 0xFFFFu : (1u << bits) - 1u;
    for (auto& v : f) {
      x = x * 1664525u + 1013904223u;
      v = static_cast<T>((x >> 8) & mask);
    }
    return f;
  }

  // `bytes`: what may be read from `raw`; 0 for the samples alone.
  bool run(T* raw, uint8_t* out, uint16_t* out16 = nullptr, const int32_t* crop = nullptr, uint32_t bin = 1,
           bool still = false, size_t bytes = 0) {
    if constexpr (sizeof(T) == 1)
      return unit->PipeLineByte(raw, out, crop, bin, still, nullptr, bytes);
    else
      return unit->PipeLineUshort(raw, out, out16, crop, bin, still, nullptr, bytes);
  }

  std::array<std::array<float, 256>, 4> histogram() {
    std::lock_guard lock(engine->statsLock);
    return engine->histogram;
  }
};

// ---- The defect block ----

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// One entry of the decompressed table: points as one group per (xHigh, yHigh), then
// full records and segments as the version carries them.
struct DefectEntry {
  std::vector<std::pair<int, int>> points;  // written as a group of one per point
  std::vector<pipeline::DefectPoint> records;
  std::vector<std::array<uint16_t, 3>> rows;  // position, start, end (row segments)
};

inline Bytes DefectTableBytes(char version, const std::vector<DefectEntry>& entries) {
  Bytes t{uint8_t(version)};
  Put16(t, uint32_t(entries.size()));
  for (const auto& e : entries) {
    Put32(t, uint32_t(e.points.size()));
    for (const auto& [x, y] : e.points) {
      t.insert(t.end(), {uint8_t(x / 255), uint8_t(y / 255)});
      Put16(t, 1);
      t.insert(t.end(), {uint8_t(y % 255), uint8_t(x % 255)});
    }
    if (version >= '3') {
      Put32(t, uint32_t(e.records.size()));
      for (const auto& r : e.records) {
        Put16(t, uint16_t(r.x));
        Put16(t, uint16_t(r.y));
        for (auto v : r.dx) t.push_back(uint8_t(v));
        for (auto v : r.dy) t.push_back(uint8_t(v));
        t.push_back(r.type);
      }
    }
    if (version >= '4') {
      Put32(t, uint32_t(e.rows.size()));
      for (const auto& s : e.rows) {
        for (auto v : s) Put16(t, v);
        t.push_back(0);
      }
    }
  }
  return t;
}

// The block as the camera returns it: header, compressed table, then the serial record
// (when there is a serial or a reserved area) and the reserved-area record.
inline Bytes PackDefectBlock(const Bytes& table, const std::string& serial = {}, bool reserved = false) {
  std::vector<char> packed(table.size() * 2 + 600);
  unsigned packedLength = unsigned(packed.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(packed.data(), &packedLength,
                                     const_cast<char*>(reinterpret_cast<const char*>(table.data())),
                                     unsigned(table.size()), 9, 0, 0),
            BZ_OK);
  Bytes b;
  Put32(b, packedLength + 9);
  b.push_back('2');
  Put32(b, uint32_t(table.size()));
  b.insert(b.end(), packed.begin(), packed.begin() + packedLength);
  if (!serial.empty() || reserved) {
    Bytes record(32, 0);
    std::memcpy(record.data(), serial.data(), std::min<size_t>(serial.size(), 32));
    b.insert(b.end(), record.begin(), record.end());
  }
  if (reserved) {
    b.insert(b.end(), {'E', 'E', 'P', 'R', 'O', 'M'});
    Put32(b, 0x200);
    Put32(b, 0x7000);
    Put16(b, 0);
  }
  return b;
}

// A version-2 block of one list of points per table, with a serial record and a
// reserved-area record after it.
inline Bytes DefectBlock(const std::vector<std::vector<std::pair<int, int>>>& tables, const std::string& serial) {
  std::vector<DefectEntry> entries;
  for (const auto& points : tables) entries.push_back({.points = points});
  return PackDefectBlock(DefectTableBytes('2', entries), serial, true);
}

}  // namespace kov::testing
