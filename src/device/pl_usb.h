// The pipeline front bound to a device class that talks USB: the transport-dependent
// operations of PlBase, the same for every camera unit and accessory, with the
// class's own open and frame read.
//
// `Unit` supplies Status OpenDevice() and
// int ReadFrame(pipeline::FrontBuffer*, uint32_t width, uint32_t height, const std::atomic<bool>* running),
// and is a transport::CUsb.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/status.h"
#include "pipeline/frame_buffers.h"
#include "pipeline/pl_base.h"

namespace kov::device {

template <class Unit>
class PlUsb : public pipeline::PlBase {
 public:
  using PlBase::PlBase;

  Status OpenUSB() override { return unit().OpenDevice(); }
  int DataProcess(pipeline::FrontBuffer* buffer, uint32_t width, uint32_t height,
                  const std::atomic<bool>* running) override {
    return unit().ReadFrame(buffer, width, height, running);
  }
  void IspInit() override {
    unit().IspEnWB();
    unit().IspEnMatrix();
  }
  uint8_t Is2630() override { return unit().is2630; }
  void SetLightFrequency(uint32_t mode) override { PL_SetLightFrquency(mode); }
  void SetReservedEEPROM(uint32_t length, uint32_t address) override {
    unit().reservedLength = length;
    unit().reservedAddress = address;
  }
  bool NeedDefectLoad() override { return defectLoad != 0 || unit().is2630 == 0; }

  uint8_t defectLoad = 0;  // while set, the defect table is read at first open

 private:
  Unit& unit() { return static_cast<Unit&>(*this); }
};

}  // namespace kov::device
