// The autofocus engine of a camera with an electronic lens mount. It identifies the
// lens, learns the focus motor's travel, follows the focus position and aperture the
// application asks for, and runs a contrast-detection focus search once or
// continuously, on a worker thread of its own.
//
// Every lens command is a register write or read through the handle's lens port;
// focus samples and focus-motor reports arrive from the device's event callback.
//
// Threads: the worker ("AF_Thread") owns the lens and the search. The application's
// setters, the event callback and the readers each touch words of their own; every
// shared word is atomic, and the lens record and the latest sample and motor report
// are kept under small locks of their own, never held over a lens command. Mode,
// state and requested position are written by both the application and the worker,
// so every write of them is made under one lock, and the worker's own transitions
// take effect only while the state they leave is still current.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "autofocus/lens_table.h"
#include "base/status.h"

namespace kov::autofocus {

// The lens access of the handle.
class LensPort {
 public:
  virtual ~LensPort() = default;
  virtual Status AFWriteReg(uint32_t reg, uint32_t value) = 0;
  virtual Status AFReadReg(uint32_t reg, uint16_t* out) = 0;
};

// The 48-byte lens record that get_LensInfo hands out.
struct AFLensInfo {
  uint16_t lensId = 0;
  uint8_t zero0 = 0;
  uint8_t hold = 0;  // 0x80 while the lens holds focus and aperture
  uint16_t maxFocal = 0;
  uint16_t curFocal = 0;
  uint16_t minFocal = 0;
  uint16_t span = 0;      // far limit minus near limit
  uint16_t position = 0;  // relative to the near limit
  uint16_t zero1 = 0;
  uint16_t data3118 = 0;
  uint16_t data3119 = 0;
  uint8_t aperture = 0;
  uint8_t apertureMin = 0;
  uint8_t apertureMax = 0;
  uint8_t apertureStep = 0;  // requested; 0 = wide open
  int32_t requestedPosition = 0;
  uint32_t stepCount = 0;
  const char* const* stepNames = nullptr;
  const char* lensName = nullptr;
};
static_assert(sizeof(AFLensInfo) == 48);
static_assert(offsetof(AFLensInfo, span) == 10 && offsetof(AFLensInfo, data3118) == 16);
static_assert(offsetof(AFLensInfo, aperture) == 20 && offsetof(AFLensInfo, requestedPosition) == 24);
static_assert(offsetof(AFLensInfo, stepNames) == 32 && offsetof(AFLensInfo, lensName) == 40);

// The 12-byte state record of get_AFState.
struct AFStateRecord {
  uint32_t mode = 0;
  uint32_t result = 0;
  uint32_t apertureReady = 0;
};
static_assert(sizeof(AFStateRecord) == 12);

// Results of a focus search.
enum SearchResult : uint32_t {
  kResultNone = 0,
  kFocused = 1,
  kNoPeak = 2,
  kNearEdge = 3,
  kFarEdge = 4,
  kRegionChanged = 5,
  kCancelled = 7,
  kSearching = 8,
};

// Modes and states of the worker.
enum AFMode : uint32_t {
  kIdentify = 0,
  kTrack = 1,
  kSearchOnce = 2,
  kSearchContinuous = 3,
  kBackToTracking = 4,
  kIdle = 5,
};

class AFEngine {
 public:
  // `modelFlags`: the model's capability word; bits 45 to 48 and 61 say that the
  // lens reports its motor by events.
  AFEngine(LensPort& port, uint64_t modelFlags);
  ~AFEngine();
  AFEngine(const AFEngine&) = delete;
  AFEngine& operator=(const AFEngine&) = delete;

  // Starts the worker; once.
  void Start();
  // The handle's stream stop: parks the worker in the idle state, waiting for it at
  // most a second.
  void Park();
  // Close: ends the worker and joins it.
  void Stop();

  // --- The application's controls ---
  // Mode 0 to 4 (5 is idle); the caller checked the range.
  void SetMode(uint32_t mode, bool fixedDistance, uint32_t nearDistance, uint32_t farDistance);
  // The region in pixels of a frame of frameWidth x frameHeight; all of x, y and w 0
  // select the default region. 0x80070057 for a region outside the frame or smaller
  // than 8 x 8; the first failed lens write.
  Status SetRegion(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t frameWidth, uint32_t frameHeight);
  void GetRegion(uint32_t frameHeight, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h) const;
  void SetAperture(uint32_t step);
  void SetFocusPosition(int32_t position);
  // A saved request taken back: the aperture step and the absolute focus position.
  void RestoreRequest(uint8_t step, int32_t position);

  // --- The event callback's inputs ---
  // Device event 3: position (big-endian), moving byte, end-stop bits.
  void OnMotorReport(const uint8_t payload[4]);
  // Device event 4.
  void OnFocusSample(uint64_t sum, uint32_t count, uint32_t sequence);

  // --- Readings ---
  AFLensInfo LensInfo() const;
  AFStateRecord State() const;
  uint32_t status() const { return status_.load(); }
  uint32_t monitorState() const { return monitor_.load(); }
  // Whether the tracking loop runs.
  bool tracking() const { return tracking_.load(); }

 private:
  struct Sample {
    double value = 0;
    double weight = 0;
    uint32_t sequence = 0;
  };
  struct MotorReport {
    bool pending = false;
    uint16_t position = 0;
    uint8_t moving = 0;
    bool endStop = false;
  };
  struct HistoryEntry {
    int direction;
    int32_t position;
    double value;
  };
  // The lens record as the worker keeps it: limits as learnt, position absolute.
  struct Lens {
    AFLensInfo info;
    int32_t nearLimit = 0;
    int32_t farLimit = 0;
    int32_t position = 0;
  };
  // Why the fine search ended early.
  enum class FineEnd { None, Cancelled, Region, Full };

  void run();
  bool running() const { return run_.load(); }
  // Waits on the lens also end when the worker is parked.
  bool waiting() const { return running() && mode_.load() != kIdle; }
  // The worker leaves state `from` for mode `toMode` and state `toState`, unless
  // the application changed the state meanwhile.
  void advance(uint32_t from, uint32_t toMode, uint32_t toState);
  // Tracking holds this absolute position from now on, unless the application asked
  // for a position since the worker last held one or took the request: the last
  // request given is never lost to the worker's own.
  void holdPosition(int32_t position);
  // The worker acts on the request standing now.
  void takeRequest();
  void sleep(uint32_t millis) const;

  // --- Lens commands ---
  void write(uint32_t reg, uint32_t value);
  uint16_t read(uint32_t reg);
  void command(uint32_t reg, uint32_t value);
  void waitReady();
  void readStatus();
  void readFocal();
  void readApertureRange();
  int32_t readPosition();
  void readLensData();
  void openAperture();

  // --- Focus motor ---
  void waitFocusPosition();
  // 1 when the move ended at an end stop (which the engine then learns), else 0.
  int moveFocus(bool toEnd, uint32_t steps);
  void discardSamples();

  // --- Steps of the worker ---
  void focusRange();
  void identify();
  void track();
  void searchOnce();
  void searchContinuous();
  void search();
  void settle();
  // Waits for a new sample: false when the search is cancelled.
  bool waitSample();
  bool addSample();
  uint32_t resultAt(int32_t position) const;
  void applyRow();

  // --- Lens record helpers ---
  Lens lens() const;
  template <class F>
  void updateLens(F&& f);
  double fNumber(uint8_t code) const;

  LensPort& port_;
  const bool eventCapable_;
  std::atomic<bool> run_{false};
  std::atomic<bool> extended_;
  // Written under controlMutex_ only; read without it.
  mutable std::mutex controlMutex_;
  std::atomic<uint32_t> mode_{kIdle};
  std::atomic<uint32_t> state_{kIdle};
  std::atomic<uint32_t> status_{kIdle};
  std::atomic<uint32_t> result_{kResultNone};
  std::atomic<uint32_t> monitor_{0};
  std::atomic<uint32_t> regionMark_{2};
  std::atomic<bool> fixed_{false};
  std::atomic<uint32_t> nearDistance_{0};
  std::atomic<uint32_t> farDistance_{0};
  std::atomic<uint64_t> region_{0};
  std::atomic<uint8_t> requestedStep_{0};
  std::atomic<int32_t> requestedPosition_{0};  // written under controlMutex_
  uint32_t asks_ = 0;                          // requests the application gave, under controlMutex_
  uint32_t seenAsks_ = 0;                      // of them, those the worker took or held over, under controlMutex_
  std::atomic<bool> tracking_{false};
  std::atomic<bool> apertureReady_{false};

  mutable std::mutex lensMutex_;
  Lens lens_;  // lensMutex_

  mutable std::mutex inputMutex_;
  Sample sample_;       // inputMutex_
  MotorReport report_;  // inputMutex_

  // Worker-only state.
  uint32_t consumed_ = 0;  // the sequence of the last sample taken
  double value_ = 0;       // the last sample taken
  double weight_ = 0;
  bool endStop_ = false;  // of the last motor report taken
  int direction_ = 1;
  int32_t nearStop_ = 0, farStop_ = 0;
  int32_t windowStart_ = 40, windowEnd_ = -40;
  int32_t positionCopy_ = 0;
  uint32_t minStep_ = 20, secondStep_ = 60, coarseMin_ = 150, coarseMax_ = 1500;
  uint32_t trackThreshold_ = 1;
  std::vector<HistoryEntry> history_;
  std::vector<double> buffer_;
  size_t bestIndex_ = 0;
  int32_t bestPosition_ = 0;
  double bestValue_ = 0;
  uint32_t fineStep_ = 20;
  FineEnd fineEnd_ = FineEnd::None;
  double finalValue_ = 0, finalWeight_ = 0;
  double fNumber_ = 0;
  std::array<uint8_t, 30> windowCodes_{};
  uint32_t windowCount_ = 0;
  const LensEntry* entry_ = nullptr;
  bool rowValid_ = false;
  LensRow row_{};

  std::thread thread_;
};

}  // namespace kov::autofocus
