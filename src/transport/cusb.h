// The USB transport under every device: vendor requests, scrambled register access
// and tables, bulk frame reception, HID reports, device memory, the checks at open
// and the close. Its operations are spread over files named for their concern.
//
// Threads: requests may come from any thread. Requests that belong together (the
// two halves of a register read, a table, the pieces of an EEPROM transfer, a HID
// request and its reply) run under `requestMutex_`, a recursive mutex, so that
// another thread's requests do not come between them. A frame read runs on the
// grab thread; its context is guarded by `grabMutex_` because libusb completes its
// transfers on whichever thread handles events. The event pipe is read on the
// device event thread.
#pragma once

#include <hidapi/hidapi.h>
#include <libusb-1.0/libusb.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/model.h"
#include "base/status.h"
#include "transport/cam.h"
#include "transport/usb_owners.h"

namespace kov::transport {

// One vendor request on endpoint 0.
struct VendorRequest {
  bool in = false;
  uint8_t code = 0;
  uint16_t value = 0;
  uint16_t index = 0;
};
constexpr VendorRequest In(uint8_t code, uint16_t value = 0, uint16_t index = 0) { return {true, code, value, index}; }
constexpr VendorRequest Out(uint8_t code, uint16_t value = 0, uint16_t index = 0) {
  return {false, code, value, index};
}

// A (register, value) pair of a register table; register 0xFFFF is a pause.
struct RegPair {
  uint16_t reg = 0;
  uint16_t value = 0;
};
inline constexpr uint16_t kPauseRegister = 0xFFFF;

// The request codes of the transport.
namespace req {
inline constexpr uint8_t kLegacyStream = 0x01;
inline constexpr uint8_t kRegisterRead = 0x0A;
inline constexpr uint8_t kFpgaWrite = 0x0B;
inline constexpr uint8_t kTableWrite = 0x0D;
inline constexpr uint8_t kLegacyEnd = 0x17;
inline constexpr uint8_t kFirmwareText = 0x1E;
inline constexpr uint8_t kHardwareText = 0x1F;
inline constexpr uint8_t kDefectRead = 0x20;
inline constexpr uint8_t kDefectWrite = 0x21;
inline constexpr uint8_t kHwBulk = 0x22;
inline constexpr uint8_t kOsVersion = 0x23;
inline constexpr uint8_t kSensorTable = 0x26;
inline constexpr uint8_t kFlush = 0x2A;
inline constexpr uint8_t kEepromSize = 0x2B;
inline constexpr uint8_t kDeviceReset = 0x30;
inline constexpr uint8_t kFeedPipe = 0x36;
inline constexpr uint8_t kSt4State = 0x81;
inline constexpr uint8_t kBootLoader = 0x83;
inline constexpr uint8_t kNewOpen = 0x87;
inline constexpr uint8_t kNewClose = 0x88;
inline constexpr uint8_t kPause = 0x89;
inline constexpr uint8_t kHeartbeatSet = 0x92;
inline constexpr uint8_t kHeartbeatGet = 0x93;
inline constexpr uint8_t kHwEvent = 0x94;
inline constexpr uint8_t kHeartbeatState = 0x95;
inline constexpr uint8_t kFpgaMemory = 0xD9;
inline constexpr uint8_t kBulkPairs = 0xDA;
inline constexpr uint8_t kReBootLoader = 0xE0;
inline constexpr uint8_t kUartRead = 0xEB;
inline constexpr uint8_t kUartWrite = 0xEC;
inline constexpr uint8_t kLed = 0xED;
inline constexpr uint8_t kEepromWrite = 0xEE;
inline constexpr uint8_t kEepromRead = 0xEF;
}  // namespace req

inline constexpr uint32_t kRequestTimeoutMs = 2000;
inline constexpr uint32_t kNoTimeout = 0xFFFFFFFF;
inline constexpr uint16_t kBootLoaderVid = 0x04B4;
inline constexpr uint16_t kBootLoaderPid = 0x00E1;
inline constexpr size_t kMaxTransfers = 26;
inline constexpr size_t kIdCapacity = 1024;

// Results of a frame read.
inline constexpr int kGrabFrame = 1;
inline constexpr int kGrabNone = 0;
inline constexpr int kGrabGone = -2;
inline constexpr int kGrabNoPacket = -3;

struct GrabContext;
struct GrabSlot;

class CUsb : public Cam {
 public:
  // `kind` is also the bulk IN endpoint of the frames (kind | 0x80). The model must
  // not be null; `blockPercent` is the configuration's block-size percentage.
  CUsb(void* owner, uint8_t kind, const Model* model, uint32_t blockPercent, const char* id);
  // A short-lived transport without a model: for reading or writing a device's
  // name or serial number by its id.
  explicit CUsb(const char* id);
  ~CUsb() override;

  // --- Open and close ---
  Status NewHandle();
  void DelHandle();
  Status bOpenUSB(bool legacyInit);
  Status bNewOpen(bool legacyInit);
  Status bCheckSelf();
  Status bCheckCRC();
  Status bSendRandom(const uint8_t* data, uint16_t length);
  virtual void CloseUSB();
  virtual Status bLegacyInit(uint8_t state);
  virtual void bLegacyFini();
  // The close request of a short-lived transport, when its open request went out.
  void NewClose();
  // Clears the halt of the frames' bulk IN endpoint before a stream starts; a failure
  // is only logged.
  void ClearFrameHalt();

  // --- Requests and registers ---
  Status VenReq(const VendorRequest& request, void* data, uint32_t length, uint32_t* transferred = nullptr,
                bool countErrors = false);
  uint16_t RegisterKey() const;
  Status ReadReg(uint16_t reg, uint16_t& value);
  uint32_t ReadRegSync(uint16_t reg);
  Status FpgaWrite(uint16_t reg, uint16_t value);
  Status WriteRegDelayed(uint16_t reg, uint16_t value);
  Status RegisterWrite(uint16_t value, uint16_t reg);
  Status WriteSensorReg8(uint16_t reg, uint8_t value);
  Status WriteSensorReg16(uint16_t reg, uint16_t value);
  Status WriteCmosReg(uint16_t reg, uint16_t value);
  Status WriteRegTable(std::span<const RegPair> table);
  Status RegisterTableWrite(std::span<const RegPair> table);
  Status WriteSensorTable(std::span<const RegPair> table);
  Status WriteSensorReg8Table(std::span<const RegPair> table);
  Status WriteSensorReg16Table(std::span<const RegPair> table);
  Status WriteCmosRegTable(std::span<const RegPair> table);
  Status bWriteRegBulk(std::span<const RegPair> pairs);
  Status bWriteHwBulk(std::span<const uint16_t> triples);
  // The request code of WriteCmosReg; the class with a sensor port of its own answers it.
  virtual uint8_t SensorWriteRequest() { return req::kFpgaWrite; }

  // --- Frames ---
  int UsbGrabFrame(uint8_t* frame, const std::atomic<bool>* running, uint32_t frameSize, uint32_t timeout);
  // Places a received block into the frame; 1 when accepted, 0 for a wrong length.
  virtual int OnGrabPacket(GrabContext& context, unsigned transfer, uint64_t value);

  // --- HID reports ---
  Status bWriteHid(uint16_t reg, uint16_t value);
  Status bWriteHid(uint16_t reg, const uint8_t* bytes, size_t length);
  Status bReadHid(uint16_t reg, uint8_t reply[64]);
  Status bOtaHid(const uint8_t* data, uint32_t size, int32_t index);
  // One whole output report as given (the flash relay's command frames).
  Status bWriteHidReport(const uint8_t report[64]);

  // --- Device memory ---
  virtual uint8_t GetEEPROMWriteReq() { return req::kEepromWrite; }
  virtual uint8_t GetEEPROMReadReq() { return req::kEepromRead; }
  Status bDPRead(uint8_t* buffer, uint32_t length, uint32_t address);
  Status bDPWrite(const uint8_t* buffer, uint32_t length, uint32_t address);
  Status NameRecord(const char* name);
  // The user name into 64 bytes: 0, 1 for no name set, or a failure.
  Status ReadNameRecord(char name[64]);
  virtual Status IsFlashBusy();
  virtual uint32_t GetFlashSize(uint8_t) { return 0; }
  virtual int32_t GetFlashBlock(uint8_t, uint32_t) { return -1; }
  virtual Status bFlashWrite(uint32_t block, const uint8_t* data, uint32_t length);
  virtual Status bFlashRead(uint32_t, uint8_t*, uint32_t) { return kNotImplemented; }
  virtual Status bFlashErase(uint32_t block, uint32_t length);

  // --- Cam operations with a transport body ---
  uint64_t GetCaps() override;
  bool IsOpen() override;
  bool IsStreamReady() override { return true; }
  Status bDeviceReset() override;
  Status bIspEn(bool on) override;
  Status IspEnMatrix();
  Status IspEnWB();
  uint32_t bReadDefect(std::vector<uint8_t>& block) override;
  Region RoiAlign(const Region& region) override;
  Status bWriteRoi(const Region& region) override;
  Status bWriteRoi(const Region* regions, uint32_t count, const Region& real) override;
  Status bSetLED(uint8_t led, uint8_t state, uint16_t period) override;
  Status bRdEEPROM(uint32_t address, uint8_t* buffer, uint32_t length) override;
  Status bWrEEPROM(uint32_t address, const uint8_t* buffer, uint32_t length) override;
  Status GetEEPROMSize() override;
  Status bRwcFlash(uint32_t command, uint32_t address, uint32_t length, uint8_t* buffer) override;
  Status bSetStillMode(uint8_t mode) override { return bApplyStill(mode); }
  Status bIspSetWB(const int32_t gains[3]) override;
  Status bIspSetBB(const uint16_t offsets[3]) override;
  Status bIspSetMatrix(const double matrix[9]) override;
  Status bIspSetAWBRect(uint16_t x, uint16_t y, uint16_t w, uint16_t h) override;
  Status bIspSetAERect(uint16_t x, uint16_t y, uint16_t w, uint16_t h) override;
  Status bIspSetABBRect(uint16_t x, uint16_t y, uint16_t w, uint16_t h) override;
  Status bIspSetGamma(const uint16_t* table, uint8_t bitDepth) override;
  Status bPause(bool on) override;
  Status bFlush() override;
  Status bSetDdrRealtime(uint8_t value) override;
  Status bReload() override;
  Status GetSequencerMode(uint8_t* mode) override;
  Status GetHeartbeat(uint16_t* value) override;
  Status bSetHeartbeat(uint16_t value) override;
  Status IsHeartbeat(uint16_t n) override;
  Status bSetHwEvent(uint16_t a, uint16_t b) override;
  Status bSetInitParam(uint16_t value) override;
  Status bEnableLevelRange(bool on) override;
  Status bWriteLevelRange(uint16_t mode, const Region* given, const uint16_t* low, const uint16_t* high) override;
  Status bFeedPipe(uint32_t count) override;
  Status bReadPipe(uint8_t endpoint, uint8_t* buffer, int32_t length, const std::atomic<bool>* running) override;
  Status bWritePipe(uint8_t endpoint, const uint8_t* data, int32_t length) override;
  Status bWriteUART(const uint8_t* data, uint16_t length) override;
  Status bReadUART(uint8_t* buffer, uint16_t length) override;
  Status bST4Guide(uint32_t direction, uint32_t duration) override;
  Status bST4State() override;
  Status bSetHdrKB(uint16_t k, uint16_t b) override;
  Status bSetHdrThreshold(uint16_t value) override;
  Status bWriteDefect(uint32_t length, const uint8_t* buffer) override;
  Status bReadDefect(uint32_t length, uint8_t* buffer) override;
  Status bWriteReg(uint16_t reg, uint16_t value) override { return FpgaWrite(reg, value); }
  Status bReadReg(uint16_t reg, uint16_t* value) override;
  Status bSetReadoutMode(uint8_t value) override;
  Status bReadPtr(const char* key, void* out, int32_t index) override;
  Status bWritePtr(const char* key, const void* value, int32_t index) override;
  Status bSetDynamicDefect(uint16_t dead, uint16_t hot) override;
  Status bSetAEMode(uint8_t mode) override;
  Status bSetAETarget(uint16_t target) override;
  Status bSetAEPolicy(uint8_t policy) override;
  Status bSetAETimeRange(uint32_t min, uint32_t max) override;
  Status bSetAEGainRange(uint16_t min, uint16_t max) override;
  Status bSetAEThreshold(uint8_t value) override;
  Status bSetAEPeak(uint8_t value) override;
  Status bSetAEDamp(uint16_t a, uint16_t b) override;
  Status bSetAEOverThreshold(uint16_t value) override;
  Status bSetAEOverPolicy(uint16_t value) override;
  Status bSetHz(uint8_t mode) override;

  // --- Operations the sensor drivers answer ---
  virtual uint8_t GetBoardByte() { return boardByte; }
  virtual Status GetDeviceVersion(uint16_t*) { return kNotImplemented; }
  Status GetTecTarget(int16_t*) override { return kNotImplemented; }
  virtual Status bApplyStill(uint8_t) { return kNotImplemented; }
  // Called without the request mutex: a unit takes it around its own register writes.
  // The first failed request of the region's writes is answered.
  virtual Status RoiFromRect(const Region&) { return kOk; }
  virtual Status RoiFromRectN(const Region*, uint32_t) { return kOk; }
  virtual void GetLevelRangeDefault(LevelRangeRecord& record);
  // The width and height of the current resolution, for a whole-frame region.
  virtual std::pair<uint32_t, uint32_t> CurrentSize() { return {0, 0}; }

  // --- State ---
  bool legacyFirmware() const;
  bool isBootLoader() const { return vid == kBootLoaderVid && pid == kBootLoaderPid; }
  const std::string& id() const { return id_; }
  const Model* model() const { return model_; }
  bool isHid() const { return isHid_; }

  void* const owner;
  const uint8_t kind;
  uint32_t transferCount = 4;
  uint32_t usbBlockSize = 0;
  uint8_t is2630 = 0;
  uint8_t legacyMode = 1;
  std::atomic<uint8_t> lastWriteValue{0};
  bool newOpened = false;
  uint16_t seed = 0;
  uint16_t vid = 0;
  uint16_t pid = 0;
  uint16_t fwVersion = 0;
  uint32_t reservedLength = 0;
  uint32_t reservedAddress = 0;
  std::atomic<uint32_t> errorCount{0};
  std::atomic<uint32_t> retryCount{0};
  std::atomic<uint32_t> packetCount{0};
  std::atomic<uint32_t> badPacketCount{0};
  uint8_t boardByte = 0;
  uint8_t linkByte = 0;
  std::atomic<uint8_t> triggerSource{0};  // the IO lines' trigger source written last

 protected:
  // The USB block size for a model block and a percentage.
  static uint32_t BlockSize(const Model& model, uint32_t percent);
  // The mutex that keeps requests which belong together in one piece, for a device
  // class's own register sequences.
  std::recursive_mutex& requestMutex() { return requestMutex_; }

 private:
  friend struct GrabContext;
  friend void GrabCallback(libusb_transfer* transfer);

  Status scrambledWrite(uint8_t code, uint16_t reg, uint16_t value);
  template <class Write>
  Status walkTable(std::span<const RegPair> table, Write&& write);
  Status hidWriteReport(const uint8_t report[64], uint8_t id);
  Status readVersionText(uint8_t code, uint16_t hidReg, char* out);
  Status readHidText(uint16_t reg, char* out, size_t capacity);
  Status writeHidText(const char* key, uint16_t reg, const char* text, const char* tooLong);
  void submitLocked(GrabContext& context);
  void grabCompleted(libusb_transfer* transfer);
  Status memoryPieces(bool write, uint8_t code, uint8_t* buffer, uint32_t length, uint32_t address, bool wide,
                      const char* tag);
  Status writeLevelRangeSwitch(bool on);

  const Model* const model_;
  std::string id_;
  bool isHid_ = false;
  HidDevice hidDevice_;
  UsbContext usbContext_;
  UsbHandle usbHandle_;
  Transfer eventTransfer_;
  std::array<Transfer, kMaxTransfers> transfers_;
  std::array<AlignedBlock, kMaxTransfers> blocks_;
  uint32_t pendingLimit_ = 5;
  std::recursive_mutex requestMutex_;
  std::mutex grabMutex_;
  std::mutex pipeMutex_;
};

// A device's user name or serial number, given only its id; each opens the device
// for the call and closes it again. The name buffer has 64 bytes; the serial buffer
// 32. Both texts are always terminated.
Status ReadDeviceName(const char* id, char name[64]);
Status ReadDeviceSerial(const char* id, char serial[32]);
// Writes the user name of a device given by its id: a failed device check answers
// its failure and writes nothing.
Status WriteDeviceName(const char* id, const char* name);

}  // namespace kov::transport
