// The sensor-family bases of the cameras: CSony and CSonyCmos for most camera
// classes, CCmos for the one camera with a sensor port of its own.
#pragma once

#include "transport/cusb.h"

namespace kov::transport {

class CSony : public CUsb {
 public:
  using CUsb::CUsb;
};

class CSonyCmos : public CSony {
 public:
  using CSony::CSony;
  Status bSetFan(uint16_t on) override;
  int32_t GetLinkValue() override;
};

class CCmos : public CUsb {
 public:
  using CUsb::CUsb;
  virtual uint8_t SensorReadRequest() { return 10; }
  uint8_t SensorWriteRequest() override { return 11; }
};

}  // namespace kov::transport
