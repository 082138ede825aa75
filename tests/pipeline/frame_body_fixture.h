// A pipeline front and its pipeline object, made by the creation path, for tests of
// the frame bodies and the still chain; the frame size is set directly.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/demosaic.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_engine.h"
#include "pipeline/pl_params.h"
#include "test_model.h"

namespace kov::testing {

class BodyUnit : public pipeline::PlBase {
 public:
  explicit BodyUnit(const Model* model) : PlBase(model, nullptr) {}
};

template <class T>
struct BodyRig {
  Model model;
  std::unique_ptr<BodyUnit> unit;
  std::shared_ptr<pipeline::PLEngine<T>> engine;

  BodyRig(const Model& m, uint8_t format, uint8_t kind, int width, int height, bool bgr = false) : model(m) {
    unit = std::make_unique<BodyUnit>(&model);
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

  bool run(T* raw, uint8_t* out, uint16_t* out16 = nullptr, const int32_t* crop = nullptr, uint32_t bin = 1,
           bool still = false) {
    if constexpr (sizeof(T) == 1)
      return unit->PipeLineByte(raw, out, crop, bin, still, nullptr);
    else
      return unit->PipeLineUshort(raw, out, out16, crop, bin, still, nullptr);
  }

  std::array<std::array<float, 256>, 4> histogram() {
    std::lock_guard lock(engine->statsLock);
    return engine->histogram;
  }
};

}  // namespace kov::testing
