// The simulated camera: it speaks the vendor requests of the family's firmware,
// derives its register key from the seed of the self check, keeps EEPROM, defect
// block and flash (in the state folder when KOVALINDER_SIM_STATE names one), sends
// scripted frames on its bulk endpoints and event packets on its event pipe, and
// fails, cuts short or delays what a test asks it to.
//
// Thread use: every member is guarded by the camera's own mutex; the stand-ins call
// in from whichever thread runs a transfer, tests from theirs.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kovsim/device.h"

namespace kovsim {

// One request as the camera understood it: scrambled fields already unscrambled.
struct Request {
  bool in = false;
  uint8_t code = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  std::vector<uint8_t> data;  // OUT: what came; IN: what went back
};

enum class BlockFault {
  Short,    // the block comes with half its bytes and the frame ends there
  Stall,    // the endpoint halts until the host clears it; the frame is lost
  Missing,  // the block is never sent; the rest of the frame moves up
};

class SimCamera : public SimDevice {
 public:
  // A release below 0x0100 is legacy firmware, which takes register writes as
  // 1-byte IN requests.
  explicit SimCamera(Identity identity, size_t eepromSize = 0x8000);
  ~SimCamera() override;

  // --- What the host sees ---
  int control(const ControlSetup& setup, uint8_t* data) override;
  std::optional<BulkResult> bulkIn(uint8_t endpoint, uint8_t* buffer, int length) override;
  std::optional<std::chrono::steady_clock::time_point> dataDue(uint8_t endpoint) override;
  BulkResult bulkOut(uint8_t endpoint, const uint8_t* data, int length) override;
  void clearHalt(uint8_t endpoint) override;
  void onOpened() override;
  void onClosed() override;
  void onReset() override;
  std::shared_ptr<SimDevice> takeReplacement() override;

  // The bulk IN endpoint of the frames. Device events come on pipe 2 (0x82), where a
  // camera whose frames come on 0x81 reports them.
  virtual uint8_t frameEndpoint() const { return 0x81; }

  // --- Inspection ---
  std::vector<Request> requests() const;
  void clearRequests();
  // The last value written to an FPGA register, through any path.
  std::optional<uint16_t> written(uint16_t reg) const;
  // What reads of a register answer (default: the last value written, else 0).
  void setRegister(uint16_t reg, uint16_t value);
  uint16_t key() const;     // the register key since the last self check
  bool handshaken() const;  // self check and challenge passed since the last open
  bool streamOpen() const;  // the new-style open request came and no close yet

  std::vector<uint8_t> eeprom() const;
  void setEeprom(size_t address, const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> defectBlock() const;
  void setDefectBlock(std::vector<uint8_t> block);
  std::vector<uint8_t> flash() const;
  // The programmable device behind the controller's programming relay: the data
  // frames it took, in order, and whether the relay is switched on.
  std::vector<uint8_t> relayProgram() const;
  bool relayMode() const;
  void setVersions(std::string firmware, std::string hardware);
  void setSt4State(uint8_t state);
  void queueUart(std::vector<uint8_t> bytes);

  // --- Frames and events ---
  void queueFrame(std::vector<uint8_t> frame);
  // The fault strikes the given block of the next frame queued or made.
  void faultBlock(size_t block, BlockFault fault);
  size_t framesQueued() const;
  void queueEvent(std::vector<uint8_t> packet);

  // --- Faults on demand, each for the next `times` requests of that code ---
  void failRequest(uint8_t code, int libusbError, int times = 1);
  void shortenRequest(uint8_t code, uint16_t bytes, int times = 1);
  void delayRequest(uint8_t code, std::chrono::milliseconds delay, int times = 1);
  // A camera that is not one of the family's own: its challenge answer is wrong.
  void setForeign(bool foreign);
  // The self check stays unacknowledged for this many tries.
  void setSlowSelfCheck(int tries);

 protected:
  // What a camera model adds to the family's common firmware. Each is called under
  // `mutex_`, which guards the model's own state as well.
  //
  // A request that the common firmware does not know: the bytes moved (IN: written
  // to `data`) or a LIBUSB_ERROR_* code.
  virtual int answerModel(const ControlSetup& setup, uint8_t* data) {
    (void)setup, (void)data;
    return LIBUSB_ERROR_PIPE;
  }
  // Every request that was answered, with its register and value unscrambled.
  virtual void onAnswered(const Request& request, int result) { (void)request, (void)result; }
  // The next frame of a camera that makes its own, when no scripted frame waits;
  // null while it has none ready. The camera may hand out a buffer it keeps (a frame
  // rendered beforehand); it is asked for the next frame only once this one is sent.
  virtual std::shared_ptr<const std::vector<uint8_t>> produceFrame() { return nullptr; }
  // When the next frame of produceFrame() is due, once it has answered null: nothing
  // while only a request can start one.
  virtual std::optional<std::chrono::steady_clock::time_point> frameDueLocked() const { return std::nullopt; }
  // Drops every frame queued or being sent, as the camera's frame path does when it
  // is flushed.
  void dropFramesLocked();
  // An FPGA register as a write through any path leaves it, and its value; under mutex_.
  void storeRegister(uint16_t reg, uint16_t value);
  std::optional<uint16_t> writtenLocked(uint16_t reg) const;

  mutable std::mutex mutex_;

 private:
  struct Fault {
    int error = 0;
    int shortBytes = -1;
    std::chrono::milliseconds delay{0};
    int times = 0;
  };
  struct Frame {
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    size_t offset = 0;
    size_t block = 0;
    bool emptyDue = false;  // a frame of whole blocks ends with an empty transfer
    std::map<size_t, BlockFault> faults;
  };

  int answer(const ControlSetup& setup, uint8_t* data);
  int fpgaWrite(const ControlSetup& setup, uint8_t* data, bool table);
  void load();
  void save(const char* what, const std::vector<uint8_t>& bytes) const;
  std::string statePath(const char* what) const;

  std::vector<Request> requests_;
  std::map<uint16_t, uint16_t> written_;
  std::map<uint16_t, uint16_t> reads_;
  std::map<uint8_t, Fault> faults_;
  uint16_t seed_ = 0;
  bool selfChecked_ = false;
  bool challenged_ = false;
  bool streamOpen_ = false;
  bool foreign_ = false;
  int slowSelfCheck_ = 0;
  std::vector<uint8_t> eeprom_;
  std::vector<uint8_t> defect_;
  std::vector<uint8_t> flash_;
  bool relayMode_ = false;
  uint8_t relayOpcode_ = 0;
  std::vector<uint8_t> relayProgram_;
  std::vector<uint8_t> fpgaMemory_;  // the last data block of request 0xD9
  uint16_t fpgaTarget_ = 0;
  std::string firmware_ = "3.2.1.20260808";
  std::string hardware_ = "1.4";
  uint8_t st4State_ = 0;
  uint16_t heartbeat_ = 0;
  std::vector<uint8_t> uart_;
  std::vector<Frame> frames_;
  std::map<size_t, BlockFault> nextFaults_;
  std::vector<std::vector<uint8_t>> events_;
  std::map<uint8_t, bool> halted_;
  std::string stateName_;
  bool enterBootLoader_ = false;
};

// The second focuser generation: 64-byte HID reports, 16-bit registers, version and
// serial texts. A reply can be held back to arrive late. Its motor takes time to
// move: register 2 = 1 starts the move that registers 3 (steps) and 4 (direction, 1
// counts down, the reverse flag of register 16 turns it round) prepared, 0 stops it;
// register 1 reads the step counter (0xFF00 sets it), 32 is nonzero while moving.
// The settings' write registers show in their read registers (8, 19/34, 20/35,
// 22/36, 16/18, 21 clears 33); register 9 is the temperature in hundredths of a
// degree. Its registers are kept in the state folder when one is named.
class SimHidAccessory : public SimDevice {
 public:
  static constexpr double kStepsPerMilli = 20;

  explicit SimHidAccessory(Identity identity);

  int hidWrite(const uint8_t* report, size_t length) override;
  std::optional<std::vector<uint8_t>> hidRead() override;

  std::optional<uint16_t> written(uint16_t reg) const;
  void setRegister(uint16_t reg, uint16_t value);
  std::string text(uint16_t reg) const;
  void setText(uint16_t reg, std::string text);
  // The next reply comes this much later than asked; replies after it queue behind.
  void delayNextReply(std::chrono::milliseconds delay);
  void failWrites(bool fail);
  // The next read of that register gets no reply.
  void dropReply(uint16_t reg);
  std::vector<std::vector<uint8_t>> reports() const;  // every output report received
  void clearReports();

  int32_t position() const;
  bool moving() const;
  // Moves take no time.
  void setInstant(bool instant);

 private:
  struct Pending {
    std::vector<uint8_t> report;
    std::chrono::steady_clock::time_point due;
  };
  int32_t positionLocked() const;
  uint16_t valueLocked(uint16_t reg) const;
  void writeLocked(uint16_t reg, uint16_t value);
  void load();
  void save() const;

  mutable std::mutex mutex_;
  std::map<uint16_t, uint16_t> registers_;
  std::map<uint16_t, std::string> texts_;
  std::vector<Pending> replies_;
  std::vector<std::vector<uint8_t>> reports_;
  std::chrono::milliseconds nextDelay_{0};
  bool failWrites_ = false;
  std::optional<uint16_t> dropping_;
  int32_t from_ = 0;
  int32_t to_ = 0;
  std::chrono::steady_clock::time_point started_{};
  bool running_ = false;
  bool instant_ = false;
  std::string stateName_;
};

// The simulator's own copy of the handshake's stand-in constants: the register key
// of a seed, the self check's acknowledgement and the challenge's answer.
uint16_t HandshakeKey(uint16_t seed);
uint16_t SelfCheckAck(uint16_t seed);
std::vector<uint8_t> ChallengeAnswer(uint32_t challenge);

}  // namespace kovsim
