// The IO lines of the cameras that carry them (lines 0 to 3) with their trigger
// unit, counter, PWM source, strobe timing, user outputs, user pulse trains and
// UART, all reached through camera registers. The handle checks line indices,
// ranges and value names first, then calls IoControl.
//
// Called on the application's thread through the handle; no lock of its own.
#pragma once

#include <array>
#include <cstdint>

#include "base/status.h"
#include "transport/cusb.h"

namespace kov::transport {

// The name of an IO code, or null for a code without one.
const char* IoCodeName(unsigned code);

class CIo {
 public:
  virtual ~CIo() = default;
  // Odd codes read into `output`, even codes write `value`.
  virtual Status IoControl(unsigned line, unsigned code, uint32_t value, uint32_t* output) = 0;
  virtual Status bKeepTriggerSource(uint8_t source) = 0;
  // The UART on the lines: writes `count` bytes (answers the count), or reads the two
  // bytes of the receive register (answers 2).
  virtual Status bIoUartWrite(const uint8_t* bytes, uint32_t count) {
    (void)bytes, (void)count;
    return kNotImplemented;
  }
  virtual Status bIoUartRead(uint16_t* output) {
    (void)output;
    return kNotImplemented;
  }
};

class CIoUsb : public CIo {
 public:
  // `clockFactor`: register ticks per microsecond.
  CIoUsb(CUsb& usb, double clockFactor, bool bidirectional)
      : usb_(usb), clock_(clockFactor), bidirectional_(bidirectional) {}

  Status IoControl(unsigned line, unsigned code, uint32_t value, uint32_t* output) override;
  Status bKeepTriggerSource(uint8_t source) override;
  Status bIoUartWrite(const uint8_t* bytes, uint32_t count) override;
  Status bIoUartRead(uint16_t* output) override;
  virtual Status bSetBurstCounter(uint16_t value);
  virtual Status bSetTriggerSource(uint8_t source);
  virtual Status bWriteTriggerSource(uint8_t source);
  virtual Status bSetInputActivation(uint16_t value);
  virtual Status bSetTriggerDelay(uint32_t time);
  virtual Status bSetLineMode(unsigned line, bool output);
  virtual Status bSetCounterSource(uint16_t value);
  virtual Status bSetCounterValue(uint16_t value);
  virtual Status bSetPwmSource(uint16_t value);
  virtual Status bSetDebouncerTime(unsigned line, uint16_t value);
  virtual Status bSetLineSource(unsigned line, uint16_t value);
  virtual Status bSetStrobeDelayPlain(uint32_t time);
  virtual Status bSetStrobeDelayTime(uint32_t time);
  virtual Status bSetStrobeDelayAlt(uint32_t time);
  virtual Status bSetStrobeDuration(uint32_t time);
  virtual Status bSetLineInverter(unsigned line, bool inverted);
  virtual Status bSetUserOutputValue(uint16_t value);
  virtual Status bCounterReset();
  virtual Status bSetOutputPause(unsigned line, bool pause);
  virtual Status bSetUserPulseHigh(unsigned line, uint32_t value);
  virtual Status bSetUserPulseLow(unsigned line, uint32_t value);
  virtual Status bSetUserPulseNumber(unsigned line, uint32_t value);

  bool strobeDelayMode = false;

 private:
  // The trigger-delay group that the trigger source selects, or -1 for none.
  int delayGroup() const;
  Status readRegister(uint16_t reg, uint32_t* output, uint16_t mask = 0xFFFF);
  Status readTime(uint16_t high, uint32_t* output);
  Status writeTime(uint16_t high, uint32_t time);
  Status read(unsigned line, unsigned code, uint32_t* output);
  Status write(unsigned line, unsigned code, uint32_t value);

  CUsb& usb_;
  const double clock_;
  const bool bidirectional_;
  uint16_t counterSource_ = 0;
  uint16_t pwmSource_ = 0;
  std::array<uint16_t, 4> debouncer_{};
  std::array<uint32_t, 4> triggerDelay_{};
  std::array<uint16_t, 4> lineSource_{};
  std::array<uint16_t, 4> notInverted_{1, 1, 1, 1};
  uint16_t burstCounter_ = 0;
  std::array<uint32_t, 4> pulseHigh_{};
  std::array<uint32_t, 4> pulseLow_{};
  std::array<uint32_t, 4> pulseCount_{};
};

}  // namespace kov::transport
