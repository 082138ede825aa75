/*
 * Routes numbered IO requests to camera registers: IoControl refuses codes without an operation,
 * sends odd codes to read and even codes to write, and those use the register helpers or the bSet
 * methods. Reads address registers in the 0xEA00 range and writes those in the 0xEC00 range, often
 * with the same low byte, as 0xEC03 and 0xEA03. Some settings are also kept in members, because
 * one register or table carries several lines or because the value steers later requests. The
 * trigger source is kept in the shared CUsb object; with the counter and PWM sources it selects
 * the trigger delay to read or write, so set the sources before the delay.
 */
#include "transport/io_lines.h"

#include <cmath>
#include <thread>

#include "transport/usb_status.h"

namespace kov::transport {
namespace {

// Highest code in the table and the bound checked before it is indexed. A code past 71 needs this
// raised together with a new entry.
constexpr unsigned kLastCode = 71;

// The index is the code itself, so the order of the entries is fixed. A setting that can be read
// and written takes an odd code and the even one after it, as 17 and 18 do for BurstCounter. A
// null entry makes IoControl refuse the code.
constexpr const char* kNames[kLastCode + 1] = {
    nullptr,
    "SupportedMode",
    nullptr,
    "LineMode",
    "LineMode",
    "LineFormat",
    "LineFormat",
    "LineInverter",
    "LineInverter",
    "InputActivation",
    "InputActivation",
    "DebouncerTime",
    "DebouncerTime",
    "TriggerSource",
    "TriggerSource",
    "TriggerDelay",
    "TriggerDelay",
    "BurstCounter",
    "BurstCounter",
    "CounterSource",
    "CounterSource",
    "CounterValue",
    "CounterValue",
    nullptr,
    "CounterReset",
    "PWMFreq",
    "PWMFreq",
    "PWMDutyRatio",
    "PWMDutyRatio",
    "PWMSource",
    "PWMSource",
    "LineSource",
    "LineSource",
    "StrobeDelayMode",
    "StrobeDelayMode",
    "StrobeDelayTime",
    "StrobeDelayTime",
    "StrobeDuration",
    "StrobeDuration",
    "UserOutputValue",
    "UserOutputValue",
    "UARTEnable",
    "UARTEnable",
    "UARTBaudrate",
    "UARTBaudrate",
    "UARTLineMode",
    "UARTLineMode",
    "ExpoActiveMode",
    "ExpoActiveMode",
    "ExpoStartLine",
    "ExpoStartLine",
    "ExpoEndLine",
    "ExpoEndLine",
    "ExpoEvtActiveMode",
    "ExpoEvtActiveMode",
    "OutputCounterValue",
    "OutputCounterValue",
    nullptr,
    "OutputPause",
    "InputState",
    nullptr,
    "UserPulseHigh",
    "UserPulseHigh",
    "UserPulseLow",
    "UserPulseLow",
    "UserPulseNumber",
    "UserPulseNumber",
    "ExternalTriggerNumber",
    nullptr,
    "DebouncerTriggerNumber",
    nullptr,
    "EffectiveTriggerNumber",
};

// Codes that have a name but no operation.
constexpr bool NoOperation(unsigned code) { return code == 6 || code == 25 || code == 26 || code == 27 || code == 28; }

// The register of a line among lines 1 to 3, or 0.
uint16_t OfLines123(unsigned line, uint16_t first) {
  return line >= 1 && line <= 3 ? static_cast<uint16_t>(first + line - 1) : 0;
}

}  // namespace

// A code above the table answers null just as a gap inside it does.
const char* IoCodeName(unsigned code) { return code <= kLastCode ? kNames[code] : nullptr; }

// --- Register access: a failed read writes nothing and answers its failure ---

Status CIoUsb::readRegister(uint16_t reg, uint32_t* output, uint16_t mask) {
  uint16_t value = 0;
  if (const Status s = usb_.ReadReg(reg, value); Failed(s)) return s;
  *output = value & mask;
  return kOk;
}

// Joins two 16-bit registers, high word first, into a tick count and divides by the ticks per
// microsecond. Rounding to nearest makes up for the truncation in writeTime: at 74.25 ticks a time
// of 3 is stored as 222, and 222 / 74.25 = 2.99 reads back as 3.
Status CIoUsb::readTime(uint16_t high, uint32_t* output) {
  uint16_t h = 0, l = 0;
  if (const Status s = usb_.ReadReg(high, h); Failed(s)) return s;
  if (const Status s = usb_.ReadReg(static_cast<uint16_t>(high + 1), l); Failed(s)) return s;
  *output = static_cast<uint32_t>(std::llround((uint32_t{h} << 16 | l) / clock_));
  return kOk;
}

// Splits the tick count over two registers, the high word at the lower address. At 50 ticks per
// microsecond a time of 1311 becomes 65550, sent as 1 and 14. The product must fit in 32 bits.
Status CIoUsb::writeTime(uint16_t high, uint32_t time) {
  const auto ticks = static_cast<uint32_t>(std::trunc(clock_ * time));
  FirstFailure first;
  first(usb_.FpgaWrite(high, static_cast<uint16_t>(ticks >> 16)));
  first(usb_.FpgaWrite(static_cast<uint16_t>(high + 1), static_cast<uint16_t>(ticks)));
  return first.status();
}

// Trigger sources 0 to 2 have a group each and 5 uses group 3, while 3 and 4 follow the counter or
// PWM source, which must then be 0 to 2. Trigger source 3 with counter source 2 gives group 2;
// with counter source 4 it gives -1.
int CIoUsb::delayGroup() const {
  const auto pick = [](uint16_t source) { return source <= 2 ? static_cast<int>(source) : -1; };
  switch (usb_.triggerSource.load()) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 3: return pick(counterSource_);
    case 4: return pick(pwmSource_);
    case 5: return 3;
    default: return -1;
  }
}

// --- Operations ---

Status CIoUsb::bKeepTriggerSource(uint8_t source) {
  // Only records the source, so delayGroup follows it while the camera's register stays as it is.
  usb_.triggerSource = source;
  return kOk;
}

// Sends one byte per register write. A failure returns at once with the earlier bytes already
// sent, and the status does not tell how many.
Status CIoUsb::bIoUartWrite(const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (const Status s = usb_.FpgaWrite(0xEC58, bytes[i]); Failed(s)) return s;
    std::this_thread::yield();
  }
  // Success is the count rather than kOk; an empty buffer makes no write and answers 0.
  return static_cast<Status>(count);
}

Status CIoUsb::bIoUartRead(uint16_t* output) {
  uint16_t value = 0;
  if (const Status s = usb_.ReadReg(0xEA60, value); Failed(s)) return s;
  *output = value;
  return 2;
}

Status CIoUsb::bSetBurstCounter(uint16_t value) {
  if (value == 0) return kInvalidArg;
  const Status s = usb_.FpgaWrite(0xEC03, value);
  if (Succeeded(s)) burstCounter_ = value;
  return s;
}

Status CIoUsb::bSetTriggerSource(uint8_t source) {
  // Recorded before the write, so delayGroup uses the new source even when the write fails.
  usb_.triggerSource = source;
  return bWriteTriggerSource(source);
}

// The register half alone: the recorded source, and with it the delay group, does not change.
Status CIoUsb::bWriteTriggerSource(uint8_t source) { return usb_.FpgaWrite(0xEC01, source); }

Status CIoUsb::bSetInputActivation(uint16_t value) { return usb_.FpgaWrite(0xEC02, value); }

// Updates the cached ticks of the selected group, then sends all four groups from the cache.
// Without a selected group the cache stays as it is and the table still goes out. The cache starts
// at zero, so a group not yet set is written as 0.
Status CIoUsb::bSetTriggerDelay(uint32_t time) {
  if (const int group = delayGroup(); group >= 0)
    triggerDelay_[static_cast<size_t>(group)] = static_cast<uint32_t>(std::trunc(clock_ * time));
  RegPair table[8];
  // Each group takes two registers, high word first: group 2 uses 0xEC15 and 0xEC16. Code 15 reads
  // with the same offsets from 0xEA11.
  for (unsigned g = 0; g < 4; ++g) {
    table[2 * g] = {static_cast<uint16_t>(0xEC11 + 2 * g), static_cast<uint16_t>(triggerDelay_[g] >> 16)};
    table[2 * g + 1] = {static_cast<uint16_t>(0xEC12 + 2 * g), static_cast<uint16_t>(triggerDelay_[g])};
  }
  return usb_.WriteRegTable(table);
}

Status CIoUsb::bSetLineMode(unsigned line, bool output) {
  if (line != 2 && line != 3) return kFalse;
  uint16_t mode = 0;
  if (const Status s = usb_.ReadReg(0xEA04, mode); Failed(s)) return s;
  const uint16_t value = line == 3 ? static_cast<uint16_t>((output ? 2 : 0) | (mode & 1))
                                   : static_cast<uint16_t>((mode & 2) | (output ? 1 : 0));
  return usb_.FpgaWrite(0xEC04, value);
}

Status CIoUsb::bSetCounterSource(uint16_t value) {
  // Kept because delayGroup needs it while the trigger source is 3.
  counterSource_ = value;
  return usb_.FpgaWrite(0xEC07, value);
}

Status CIoUsb::bSetCounterValue(uint16_t value) {
  if (value == 0) return kInvalidArg;
  return usb_.FpgaWrite(0xEC08, value);
}

Status CIoUsb::bSetPwmSource(uint16_t value) {
  // Kept because delayGroup needs it while the trigger source is 4.
  pwmSource_ = value;
  return usb_.FpgaWrite(0xEC09, value);
}

Status CIoUsb::bSetDebouncerTime(unsigned line, uint16_t value) {
  if (line == 0 || line == 2 || line == 3) debouncer_[line] = value;
  const RegPair table[] = {{0xEC0B, debouncer_[0]}, {0xEC0D, debouncer_[2]}, {0xEC0F, debouncer_[3]}};
  return usb_.WriteRegTable(table);
}

Status CIoUsb::bSetLineSource(unsigned line, uint16_t value) {
  const uint16_t reg = OfLines123(line, 0xEC19);
  if (reg == 0) return kInvalidArg;
  const Status s = usb_.FpgaWrite(reg, value);
  if (Succeeded(s)) lineSource_[line] = value;
  return s;
}

Status CIoUsb::bSetStrobeDelayPlain(uint32_t time) { return writeTime(0xEC1C, time); }

Status CIoUsb::bSetStrobeDelayAlt(uint32_t time) { return writeTime(0xEC20, time); }

// Puts the time in the register pair that the mode selects and zero in the other, so a delay left
// from the other mode is cleared. The mode must be set first; changing it afterwards moves no
// delay until this runs again.
Status CIoUsb::bSetStrobeDelayTime(uint32_t time) {
  FirstFailure first;
  first(bSetStrobeDelayAlt(strobeDelayMode ? time : 0));
  first(bSetStrobeDelayPlain(strobeDelayMode ? 0 : time));
  return first.status();
}

Status CIoUsb::bSetStrobeDuration(uint32_t time) { return writeTime(0xEC1E, time); }

Status CIoUsb::bSetLineInverter(unsigned line, bool inverted) {
  if (line >= 1 && line <= 3) notInverted_[line] = inverted ? 0 : 1;
  return usb_.FpgaWrite(0xEC22, static_cast<uint16_t>(notInverted_[1] + 2 * notInverted_[2] + 4 * notInverted_[3]));
}

Status CIoUsb::bSetUserOutputValue(uint16_t value) { return usb_.FpgaWrite(0xEC23, value); }

Status CIoUsb::bCounterReset() {
  // The leading 0 gives a step from 0 to 1 whatever the register held before, and the last 0
  // leaves it ready for the next reset.
  const RegPair table[] = {{0xEC27, 0}, {0xEC27, 1}, {0xEC27, 0}};
  return usb_.WriteRegTable(table);
}

Status CIoUsb::bSetOutputPause(unsigned, bool pause) { return usb_.FpgaWrite(0xEC70, pause ? 1 : 0); }

Status CIoUsb::bSetUserPulseHigh(unsigned line, uint32_t value) {
  const uint16_t reg = line >= 1 && line <= 3 ? static_cast<uint16_t>(0xEC75 + 3 * (line - 1)) : 0;
  return reg ? usb_.FpgaWrite(reg, static_cast<uint16_t>(value)) : kInvalidArg;
}

Status CIoUsb::bSetUserPulseLow(unsigned line, uint32_t value) {
  const uint16_t reg = line >= 1 && line <= 3 ? static_cast<uint16_t>(0xEC76 + 3 * (line - 1)) : 0;
  return reg ? usb_.FpgaWrite(reg, static_cast<uint16_t>(value)) : kInvalidArg;
}

Status CIoUsb::bSetUserPulseNumber(unsigned line, uint32_t value) {
  const uint16_t reg = line >= 1 && line <= 3 ? static_cast<uint16_t>(0xEC77 + 3 * (line - 1)) : 0;
  return reg ? usb_.FpgaWrite(reg, static_cast<uint16_t>(value)) : kInvalidArg;
}

// --- The dispatcher ---

Status CIoUsb::IoControl(unsigned line, unsigned code, uint32_t value, uint32_t* output) {
  // The range test must come before the table lookup. Codes 6 and 25 to 28 have names, so they
  // need the separate test.
  if (code < 1 || code > kLastCode || !kNames[code] || NoOperation(code)) return kNotImplemented;
  if (code % 2 == 1) {
    if (!output) return kPointer;
    return read(line, code, output);
  }
  return write(line, code, value);
}

Status CIoUsb::read(unsigned line, unsigned code, uint32_t* out) {
  // Answers a value without a further transfer; the output pointer was already checked by
  // IoControl.
  const auto constant = [&](uint32_t v) {
    *out = v;
    return kOk;
  };
  switch (code) {
    case 1:
      return constant(line == 1 ? 2 : line == 2 ? (bidirectional_ ? 3 : 1) : line == 3 ? (bidirectional_ ? 3 : 2) : 1);
    case 3:
      if (line == 1) return constant(1);
      if (line == 2) return bidirectional_ ? readRegister(0xEA04, out, 1) : constant(0);
      if (line == 3) {
        // A camera without bidirectional lines has fixed directions, so no register is read.
        if (!bidirectional_) return constant(1);
        uint32_t mode = 0;
        if (const Status s = readRegister(0xEA04, &mode); Failed(s)) return s;
        return constant((mode >> 1) & 1);
      }
      return constant(0);
    case 5: return constant(line <= 1 ? 5 : line <= 3 ? 2 : 0);
    case 7: {
      if (line < 1 || line > 3) return constant(0);
      uint32_t bits = 0;
      if (const Status s = readRegister(0xEA22, &bits); Failed(s)) return s;
      return constant(((bits >> (line - 1)) & 1) ? 0 : 1);
    }
    case 9: return readRegister(0xEA02, out);
    case 11: {
      const uint16_t reg = line == 0 ? 0xEA0B : line == 2 ? 0xEA0D : line == 3 ? 0xEA0F : 0;
      return reg ? readRegister(reg, out) : constant(0);
    }
    case 13: return readRegister(0xEA01, out);
    case 15: {
      // Reads the delay of the present source, so the answer can change when a source changes.
      const int group = delayGroup();
      return group < 0 ? constant(0) : readTime(static_cast<uint16_t>(0xEA11 + 2 * group), out);
    }
    case 17: return readRegister(0xEA03, out);
    case 19: return readRegister(0xEA07, out);
    case 21: return readRegister(0xEA08, out);
    case 29: return readRegister(0xEA09, out);
    case 31: {
      const uint16_t reg = OfLines123(line, 0xEA19);
      return reg ? readRegister(reg, out) : constant(0);
    }
    case 33: return constant(strobeDelayMode ? 1 : 0);
    case 35: return readTime(strobeDelayMode ? 0xEA20 : 0xEA1C, out);
    case 37: return readTime(0xEA1E, out);
    case 39: return readRegister(0xEA23, out, 0x7);
    case 41: return readRegister(0xEA56, out);
    case 43: return readRegister(0xEA55, out);
    case 45: return readRegister(0xEA57, out);
    case 47: return readRegister(0xEA61, out);
    case 49: return readRegister(0xEA67, out);
    case 51: return readRegister(0xEA68, out);
    case 53: return readRegister(0xEA77, out);
    case 55: return readRegister(0xEA37, out);
    case 59: {
      const int bit = line == 0 ? 0 : line == 2 ? 1 : line == 3 ? 2 : -1;
      if (bit < 0) return kInvalidArg;
      uint32_t bits = 0;
      if (const Status s = readRegister(0xEA4B, &bits); Failed(s)) return s;
      return constant((bits >> bit) & 1);
    }
    // The pulse settings are answered from the copies kept by write, not from the camera; the line
    // test guards the four-element arrays.
    case 61: return constant(line < 4 ? pulseHigh_[line] : 0);
    case 63: return constant(line < 4 ? pulseLow_[line] : 0);
    case 65: return constant(line < 4 ? pulseCount_[line] : 0);
    case 67: {
      static constexpr uint16_t kRegs[4] = {0xEA80, 0xEA82, 0xEA81, 0xEA82};
      return line < 4 ? readRegister(kRegs[line], out) : constant(0);
    }
    case 69: {
      const uint16_t reg = line == 0 ? 0xEA83 : line == 2 ? 0xEA84 : line == 3 ? 0xEA85 : 0;
      return reg ? readRegister(reg, out) : constant(0);
    }
    case 71: return readRegister(0xEA86, out);
    default: return kNotImplemented;
  }
}

Status CIoUsb::write(unsigned line, unsigned code, uint32_t value) {
  const auto low16 = static_cast<uint16_t>(value);
  switch (code) {
    case 4: return bSetLineMode(line, value != 0);
    case 8: return bSetLineInverter(line, value != 0);
    case 10: return bSetInputActivation(low16);
    case 12: return bSetDebouncerTime(line, low16);
    case 14: return bSetTriggerSource(static_cast<uint8_t>(value));
    case 16: return bSetTriggerDelay(value);
    case 18: return bSetBurstCounter(low16);
    case 20: return bSetCounterSource(low16);
    case 22: return bSetCounterValue(low16);
    case 24: return bCounterReset();
    case 30: return bSetPwmSource(low16);
    case 32: return bSetLineSource(line, low16);
    // Writes no register: reads of code 35 switch to the other pair at once, but the delay itself
    // moves only with the next code 36.
    case 34: strobeDelayMode = value != 0; return kOk;
    case 36: return bSetStrobeDelayTime(value);
    case 38: return bSetStrobeDuration(value);
    case 40: return bSetUserOutputValue(low16);
    case 42: {
      FirstFailure first;
      first(usb_.FpgaWrite(0xEC04, 0));
      first(usb_.FpgaWrite(0xEC56, low16));
      return first.status();
    }
    case 44: return usb_.FpgaWrite(0xEC55, low16);
    case 46: {
      FirstFailure first;
      // The two registers get opposite values: a nonzero value sends 1 and 0, zero sends 0 and 1.
      first(usb_.FpgaWrite(0xEC57, value != 0));
      first(usb_.FpgaWrite(0xEC59, value == 0));
      return first.status();
    }
    case 48: return usb_.FpgaWrite(0xEC61, value != 0);
    case 50: return usb_.FpgaWrite(0xEC67, low16);
    case 52: return usb_.FpgaWrite(0xEC68, low16);
    case 54: return usb_.FpgaWrite(0xEC77, value != 0);
    case 56: return usb_.FpgaWrite(0xEC37, low16);
    case 58: return bSetOutputPause(line, value != 0);
    case 62: {
      const Status s = bSetUserPulseHigh(line, value);
      // Code 61 answers from this copy. The index is in range because the setter refuses lines
      // outside 1 to 3.
      if (Succeeded(s)) pulseHigh_[line] = value;
      return s;
    }
    case 64: {
      const Status s = bSetUserPulseLow(line, value);
      if (Succeeded(s)) pulseLow_[line] = value;
      return s;
    }
    case 66: {
      const Status s = bSetUserPulseNumber(line, value);
      if (Succeeded(s)) pulseCount_[line] = value;
      return s;
    }
    default: return kNotImplemented;
  }
}

}  // namespace kov::transport
