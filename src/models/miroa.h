// The MiroA cameras: four models (colour and mono, two board generations) with the
// same 3040 x 2048 sensor behind the same bridge. Sensor registers go one by one
// through their own request; exposure counts lines of a 27 MHz line clock; the
// bridge crops the binned resolution; a frame ends with a 4-byte trailer that
// carries nothing the host reads; every reconfiguration resets and initialises the
// sensor afresh.
#pragma once

#include <cstdint>

#include "models/unit.h"

namespace kov::models {

// What the four models do differently.
struct MiroAVariant {
  const char* modelCode;
  UnitTraits traits;
  uint16_t frameLengthExtra;   // lines added to the window height for the frame length at full resolution
  bool thermometer;            // the sensor temperature request answers
  bool resetAnswersRunWrites;  // the reset sequence answers the frame-count writes
};

// The row of a model code, or null for a model that is no MiroA.
const MiroAVariant* FindMiroAVariant(const char* modelCode);

class CMiroA : public CameraUnit<CMiroA> {
 public:
  // The model must be one of the MiroA records.
  CMiroA(const char* id, Implcfg* cfg, const Model* model);
  ~CMiroA() override;

  const MiroAVariant& variant() const { return variant_; }

  // --- Device operations ---
  Status bSetExpoTime(uint32_t micros) override;
  Status bSetExpoGain(uint16_t percent) override;
  Status bSetSpeed(uint16_t level) override;
  Status bSetBlackLevel(uint16_t value) override;
  // The wide flag is not read: the stored pixel format decides.
  Status bReconfigure(bool wide) override;
  Status OnTriggerMode(uint8_t previous) override;
  Status bTrigger(uint16_t count) override;
  Status bGetTemperature(int16_t* tenths) override;
  Status GetDeviceVersion(uint16_t* version) override;

  // --- Unit operations ---
  // The window of the current resolution, then the speed again; answers the speed step.
  Status WriteMode(uint16_t width, uint16_t height, uint16_t x, uint16_t y);
  // Sensor reset, initialisation and start.
  Status ResetHW();
  // Stream stopped, sensor reset and set up again, the region written again, gain and
  // exposure re-sent, stream running: the failure of the frame-count writes, else
  // the status of the final run request.
  Status Reconfigure();
  // The sensor part of a stream start and stop: the reset sequence; the frame
  // counter stopped and the sensor halted.
  Status SensorStart() { return ResetHW(); }
  Status SensorStop();
  Status AfterOpen() { return kOk; }

 private:
  // The window last written at a resolution.
  struct Window {
    uint16_t width;
    uint16_t height;
  };

  // The reset sequence up to the frame-count writes: its first failure, which ends it,
  // in `setup`; that of the run writes in `run`.
  struct ResetResult {
    Status setup = kOk;
    Status run = kOk;
  };
  ResetResult resetSequence();
  bool fastLink() const;
  Status sensorWrite(uint16_t reg, uint16_t value);
  // The readout of the current resolution and sample width; under the sequence mutex.
  Status readoutMode();
  // The window registers of WriteMode, without its speed step.
  Status writeWindow(uint16_t width, uint16_t height, uint16_t x, uint16_t y);

  const MiroAVariant& variant_;
  Window full_{3040, 2048};    // sequenceMutex()
  Window binned_{1520, 1024};  // sequenceMutex()
};

}  // namespace kov::models
