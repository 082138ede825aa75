// A camera unit for tests of the frame intake, the stills and the calibration: the
// pipeline front over a recording device, whose frame read a test scripts, and a
// pipeline object made directly for the format under test.
#pragma once

#include <bzlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/pl_base.h"
#include "pipeline/pl_engine.h"
#include "recording_cam.h"
#include "test_model.h"

namespace kov::testing {

class TestUnit : public pipeline::PlBase {
 public:
  TestUnit(const Model* model, transport::Cam* cam) : PlBase(model, nullptr) { device = cam; }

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

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A version-2 defect block of one list of points per table, with a serial record and a
// reserved-area record after it, as the camera returns it.
inline Bytes DefectBlock(const std::vector<std::vector<std::pair<int, int>>>& tables, const std::string& serial) {
  Bytes t{'2'};
  Put16(t, uint32_t(tables.size()));
  for (const auto& points : tables) {
    Put32(t, uint32_t(points.size()));
    for (const auto& [x, y] : points) {
      t.insert(t.end(), {uint8_t(x / 255), uint8_t(y / 255)});
      Put16(t, 1);
      t.insert(t.end(), {uint8_t(y % 255), uint8_t(x % 255)});
    }
  }
  std::vector<char> packed(t.size() * 2 + 600);
  unsigned packedLength = unsigned(packed.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(packed.data(), &packedLength, reinterpret_cast<char*>(t.data()),
                                     unsigned(t.size()), 9, 0, 0),
            BZ_OK);
  Bytes b;
  Put32(b, packedLength + 9);
  b.push_back('2');
  Put32(b, uint32_t(t.size()));
  b.insert(b.end(), packed.begin(), packed.begin() + packedLength);
  Bytes record(32, 0);
  std::memcpy(record.data(), serial.data(), serial.size());
  b.insert(b.end(), record.begin(), record.end());
  b.insert(b.end(), {'E', 'E', 'P', 'R', 'O', 'M'});
  Put32(b, 0x200);
  Put32(b, 0x7000);
  Put16(b, 0);
  return b;
}

}  // namespace kov::testing
