// The autofocus engine: lens initialisation, tracking, the coarse and fine focus
// search, the continuous watch and the aperture.
#include "autofocus/af_engine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "base/clock.h"
#include "base/log.h"

namespace kov::autofocus {
namespace {

// Lens registers.
namespace reg {
// Registers up to 0x3034 are written, as commands or settings; those from 0x3100 up are only read,
// for the answers the lens leaves there after a command.
constexpr uint32_t kSetup1 = 0x3001, kSetup2 = 0x3002, kSetup4 = 0x3004, kSetup5 = 0x3005, kSetup6 = 0x3006;
constexpr uint32_t kIdentify = 0x3007;
constexpr uint32_t kSetupLate = 0x300F;
constexpr uint32_t kZeroCounter = 0x3003;
constexpr uint32_t kStatus = 0x300A;
constexpr uint32_t kZoom = 0x300B;
constexpr uint32_t kApertureRange = 0x300C;
constexpr uint32_t kFocusPosition = 0x300D;
constexpr uint32_t kLensData = 0x300E;
constexpr uint32_t kApertureOpen = 0x3010;
constexpr uint32_t kApertureClose = 0x3011;
constexpr uint32_t kApertureMove = 0x3012;
constexpr uint32_t kToNearEnd = 0x3013;
constexpr uint32_t kToFarEnd = 0x3014;
constexpr uint32_t kFocusMove = 0x3015;
constexpr uint32_t kInitDone = 0x3016;
constexpr uint32_t kRegion = 0x3030;  // 0x3030 .. 0x3034
constexpr uint32_t kReady = 0x3100;
constexpr uint32_t kLensId = 0x3108;
constexpr uint32_t kMinFocal = 0x3109;
constexpr uint32_t kMaxFocal = 0x310A;
constexpr uint32_t kHoldByte = 0x310E;
constexpr uint32_t kCurFocal = 0x3110;
constexpr uint32_t kApertureMin = 0x3113;
constexpr uint32_t kApertureMax = 0x3114;
constexpr uint32_t kMotorPosition = 0x3116;
constexpr uint32_t kData3118 = 0x3118;
constexpr uint32_t kData3119 = 0x3119;
constexpr uint32_t kProtocol = 0x311A;
}  // namespace reg

constexpr uint16_t kReadyValue = 145;
constexpr uint16_t kExtendedProtocol = 0x6666;
// While the lens reports this bit, track() moves neither aperture nor focus and only keeps reading
// the lens.
constexpr uint8_t kHoldBit = 0x80;
// Motor steps kept clear of each learnt end stop; a best position closer than this to a stop
// counts as an edge, not as a peak.
constexpr int32_t kWindowMargin = 40;
constexpr size_t kBufferSize = 500;
constexpr size_t kHistory = 5;
// Both search loops count the passes on which the lens has not moved and give up at this number; a
// pass with movement does not reset the count.
constexpr int kRepeatLimit = 5;
constexpr uint16_t kLensWideCoarse = 237;
constexpr uint16_t kLensFineFormula = 241;

// The aperture codes the lenses know, with their f-numbers.
constexpr std::array<uint8_t, 30> kApertureCodes = {13, 16, 19, 22, 24, 26, 29, 32, 35, 37, 40, 43, 45, 48, 51,
                                                    53, 56, 59, 61, 64, 67, 69, 72, 75, 77, 79, 82, 85, 88, 91};
// Runs parallel to kApertureCodes, index by index: code 40 is entry 10 in both and reads "4".
// focusRange() hands out pointers into this table, so the order and length of the two must stay in
// step.
constexpr const char* kApertureNames[30] = {"1.2", "1.4", "1.6", "1.8", "2",   "2.2", "2.5", "2.8", "3.2", "3.5",
                                            "4",   "4.5", "5",   "5.6", "6.3", "7.1", "8",   "9",   "10",  "11",
                                            "13",  "14",  "16",  "18",  "20",  "22",  "25",  "29",  "32",  "36"};

// One flag of the five is enough. The answer seeds both eventCapable_ and extended_; identify()
// can raise extended_ later, while eventCapable_ decides how waitFocusPosition() treats motor
// reports.
bool EventCapable(uint64_t flags) {
  for (int bit : {45, 46, 47, 48, 61})
    if ((flags >> bit) & 1) return true;
  return false;
}

// The focus tolerance of the continuous watch for a final value.
double Tolerance(double f) {
  // The bounds are inclusive from below: a final value of 3500 allows a deviation of 600, one of
  // 800 allows 200 and one of 799 allows 100.
  if (f >= 5000) return 1000;
  if (f >= 4000) return 800;
  if (f >= 3000) return 600;
  if (f >= 2000) return 400;
  if (f >= 800) return 200;
  return 100;
}

}  // namespace

AFEngine::AFEngine(LensPort& port, uint64_t modelFlags)
    : port_(port), eventCapable_(EventCapable(modelFlags)), extended_(EventCapable(modelFlags)) {}

// The worker must be joined before the members go, since destroying a joinable std::thread
// terminates the program.
AFEngine::~AFEngine() { Stop(); }

// A second call while the thread exists does nothing. run_ goes up before the thread is created,
// so the worker cannot start on the false that an earlier Stop() left behind.
void AFEngine::Start() {
  if (thread_.joinable()) return;
  run_ = true;
  thread_ = std::thread([this] { run(); });
}

// Asks the worker to go idle and waits for its answer in status_, which run() sets to kIdle only
// after the current mode's function has returned. The wait is given up after about a second of 10
// ms sleeps, or at once when there is no thread, so a return does not prove that the worker is
// idle.
void AFEngine::Park() {
  KOV_LOG(Debug, "%s: begin to wait af, old = %u", "stopStep", status_.load());
  {
    // The lock ends before the wait: the worker takes controlMutex_ in advance(), holdPosition()
    // and takeRequest(), and could not reach the idle state while this thread held it.
    std::lock_guard lock(controlMutex_);
    mode_ = kIdle;
    state_ = kIdle;
    fixed_ = false;
    nearDistance_ = 0;
  }
  for (uint32_t waited = 0; status_.load() != kIdle; waited += 10) {
    if (waited >= 1000 || !thread_.joinable()) {
      if (thread_.joinable()) KOV_LOG(Debug, "%s: end to wait af, timeout", "stopStep");
      return;
    }
    clock::SleepMillis(10);
  }
  KOV_LOG(Debug, "%s: end to wait af, old = %u, new = %u", "stopStep", kIdle, status_.load());
}

// Joins, so it returns only when the worker has left its current wait or lens command; calling it
// from the worker itself would make the thread wait for itself. Start() may follow again.
void AFEngine::Stop() {
  run_ = false;
  if (thread_.joinable()) thread_.join();
}

// --- Controls ---

void AFEngine::SetMode(uint32_t mode, bool fixedDistance, uint32_t nearDistance, uint32_t farDistance) {
  std::lock_guard lock(controlMutex_);
  // The distances are stored before mode_ and state_, because search() reads them without this
  // lock once the worker has seen the new state. The lock keeps advance() from slipping in between
  // and overwriting half of a request.
  fixed_ = fixedDistance;
  nearDistance_ = nearDistance;
  farDistance_ = farDistance;
  mode_ = mode;
  state_ = mode;
}

Status AFEngine::SetRegion(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t frameWidth, uint32_t frameHeight) {
  if (x == 0 && y == 0 && w == 0) {
    // regionMark_ is 2 while a search runs on the current region, 1 when the region was given up
    // and 0 when the lens has a new one. Anything but 2 ends a running search, but only 0 starts
    // the next, so after a 1 the engine waits for a real region.
    regionMark_ = 1;
    return kOk;
  }
  // The sums are formed in 64 bits, so a huge x or y cannot wrap round and pass the bounds check.
  const uint64_t W = frameWidth, H = frameHeight;
  if (w < 8 || h < 8 || x >= W || y >= H || w > W || h > H || uint64_t{x} + w > W || uint64_t{y} + h > H)
    return kInvalidArg;
  // Rows are counted from the bottom for the lens: with a frame 1080 high, y = 100 and h = 200
  // give yb = 780. GetRegion() turns it back as 1080 - (200 + 780) = 100.
  const auto yb = static_cast<uint32_t>(H - (uint64_t{y} + h));
  KOV_LOG(Debug, "%s: %hu, %hu, %hu, %hu", "CL_Set_AF_ROI", static_cast<uint16_t>(x / 4), static_cast<uint16_t>(yb),
          static_cast<uint16_t>(w / 4), static_cast<uint16_t>(h));
  // The region is kept only once the lens has all of it; the first failure is answered.
  const uint32_t words[] = {1, (x / 4) & 0x3FFF, yb, (w / 4) & 0x3FFF, h};
  for (uint32_t i = 0; i < 5; ++i)
    if (const Status s = port_.AFWriteReg(reg::kRegion + i, words[i] & 0xFFFF); Failed(s)) return s;
  // Width, height, x and yb share one 64-bit value, 16 bits each, so that GetRegion() gets a
  // matching set from a single load. The pixels are kept undivided, so x = 42 reads back as 42
  // although the lens was sent 10.
  region_ =
      uint64_t{w & 0xFFFF} | uint64_t{h & 0xFFFF} << 16 | uint64_t{x & 0xFFFF} << 32 | uint64_t{yb & 0xFFFF} << 48;
  // Set last, since a waiting worker takes 0 as the sign to search again and the lens must have
  // the whole region by then.
  regionMark_ = 0;
  return kOk;
}

// The frame height must be the one that SetRegion() was given, or y comes out shifted by the
// difference. Any of the four pointers may be null.
void AFEngine::GetRegion(uint32_t frameHeight, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h) const {
  const uint64_t r = region_.load();
  const auto rw = static_cast<uint32_t>(r & 0xFFFF), rh = static_cast<uint32_t>(r >> 16 & 0xFFFF);
  const auto rx = static_cast<uint32_t>(r >> 32 & 0xFFFF), yb = static_cast<uint32_t>(r >> 48);
  if (x) *x = rx;
  if (y) *y = frameHeight - (rh + yb);
  if (w) *w = rw;
  if (h) *h = rh;
}

// Only records the wish; track() carries it out. The step is an index into windowCodes_, 0 meaning
// fully open, and a step at or past windowCount_ moves nothing.
void AFEngine::SetAperture(uint32_t step) {
  KOV_LOG(Debug, "%s: %u", "AF_Set_Aperture", step);
  requestedStep_ = static_cast<uint8_t>(step);
}

void AFEngine::SetFocusPosition(int32_t position) {
  KOV_LOG(Debug, "%s: %d", "AF_Set_FMPos", position);
  // Callers count positions from the near limit, the engine in motor positions: with a near limit
  // of 30, a request for 500 is stored as 530. The limit is fetched before controlMutex_ is taken,
  // so the two locks are not nested here.
  const int32_t nearLimit = lens().nearLimit;
  // A request far beyond either end goes to that end as any request past it does; held
  // within half the int range, it leaves room for its distance to any lens position.
  constexpr int64_t kFarBeyondAnyEnd = int64_t{1} << 30;
  std::lock_guard lock(controlMutex_);
  requestedPosition_ =
      static_cast<int32_t>(std::clamp(int64_t{nearLimit} + position, -kFarBeyondAnyEnd, kFarBeyondAnyEnd));
  // The counter, not the position, tells holdPosition() that a request is new, so asking twice for
  // the same position also counts.
  ++asks_;
}

// Takes the position as LensInfo() reports it in requestedPosition, in motor positions, so no near
// limit is added here.
void AFEngine::RestoreRequest(uint8_t step, int32_t position) {
  requestedStep_ = step;
  std::lock_guard lock(controlMutex_);
  requestedPosition_ = position;
  ++asks_;
}

// The position comes high byte first: 0x12, 0x34 is 4660. A report that nobody has read yet is
// overwritten, so the worker sees the latest one.
void AFEngine::OnMotorReport(const uint8_t payload[4]) {
  std::lock_guard lock(inputMutex_);
  report_.pending = true;
  report_.position = static_cast<uint16_t>(payload[0] << 8 | payload[1]);
  report_.moving = payload[2];
  report_.endStop = (payload[3] & 0x10) != 0;
}

// The value is the mean per counted item, 90000 over 300 giving 300, and 0 when nothing was
// counted. waitSample() knows a new sample by its sequence number alone, so one delivered under
// the number last consumed goes unnoticed.
void AFEngine::OnFocusSample(uint64_t sum, uint32_t count, uint32_t sequence) {
  std::lock_guard lock(inputMutex_);
  sample_.value = count ? double(sum) / double(count) : 0;
  sample_.weight = count;
  sample_.sequence = sequence;
}

AFLensInfo AFEngine::LensInfo() const {
  const Lens l = lens();
  AFLensInfo out = l.info;
  // Span and position are given relative to the near limit, while requestedPosition stays
  // absolute: near limit 30 and lens at 530 report position 500 beside a request of 530.
  out.span = static_cast<uint16_t>(l.farLimit - l.nearLimit);
  out.position = static_cast<uint16_t>(l.position - l.nearLimit);
  out.zero1 = 0;
  out.apertureStep = requestedStep_.load();
  out.requestedPosition = requestedPosition_.load();
  return out;
}

AFStateRecord AFEngine::State() const { return {mode_.load(), result_.load(), apertureReady_.load() ? 1u : 0u}; }

// Gives a copy, so the fields belong together, but it goes stale with the next move or read; the
// loops below fetch it again after each of these for that reason.
AFEngine::Lens AFEngine::lens() const {
  std::lock_guard lock(lensMutex_);
  return lens_;
}

// The callback runs with lensMutex_ held, so it must only touch the record and not call lens() or
// updateLens() itself.
template <class F>
void AFEngine::updateLens(F&& f) {
  std::lock_guard lock(lensMutex_);
  f(lens_);
}

// Eight codes make one stop: code 16 gives the square root of 2, about 1.4, and code 40 the square
// root of 16, which is 4.
double AFEngine::fNumber(uint8_t code) const { return std::sqrt(std::pow(2.0, code / 8.0 - 1.0)); }

// Moves on only if the state is still the one the worker is serving; a SetMode() that came in
// between wins. The mode functions call it at their start, so that mode_ keeps naming the running
// work while state_ already names what run() does after it.
void AFEngine::advance(uint32_t from, uint32_t toMode, uint32_t toState) {
  std::lock_guard lock(controlMutex_);
  if (state_.load() != from) return;
  mode_ = toMode;
  state_ = toState;
}

// Makes the lens's present place the requested one, so that track() does not drive it back to an
// old target. A request made since the worker last looked is left standing, but counts as seen
// from here on.
void AFEngine::holdPosition(int32_t position) {
  std::lock_guard lock(controlMutex_);
  if (asks_ == seenAsks_) requestedPosition_ = position;
  seenAsks_ = asks_;
}

void AFEngine::takeRequest() {
  std::lock_guard lock(controlMutex_);
  seenAsks_ = asks_;
}

void AFEngine::sleep(uint32_t millis) const { clock::SleepMillis(millis); }

// --- Lens commands ---

void AFEngine::write(uint32_t r, uint32_t value) { port_.AFWriteReg(r, value & 0xFFFF); }

uint16_t AFEngine::read(uint32_t r) {
  uint16_t v = 0;
  port_.AFReadReg(r, &v);
  return v;
}

// The wait belongs to the command: the read functions fetch their answer registers straight
// afterwards, and before the lens is ready these could still hold old values.
void AFEngine::command(uint32_t r, uint32_t value) {
  write(r, value);
  waitReady();
}

// Polls every 5 ms. Failed reads are not counted; without the extended protocol the fifth value
// other than ready ends the wait, after some 25 ms, while with it only the ready value or
// waiting() ends it.
void AFEngine::waitReady() {
  int others = 0;
  while (waiting()) {
    sleep(5);
    uint16_t v = 0;
    if (Failed(port_.AFReadReg(reg::kReady, &v))) continue;
    if (v == kReadyValue) return;
    if (++others >= 5 && !extended_.load()) return;
  }
}

void AFEngine::readStatus() {
  command(reg::kStatus, 0x9000);
  const uint16_t v = read(reg::kHoldByte);
  updateLens([&](Lens& l) { l.info.hold = static_cast<uint8_t>(v & kHoldBit); });
}

void AFEngine::readFocal() {
  command(reg::kZoom, 0xA000);
  const uint16_t v = read(reg::kCurFocal);
  updateLens([&](Lens& l) { l.info.curFocal = v; });
}

void AFEngine::readApertureRange() {
  command(reg::kApertureRange, 0xB000);
  const uint16_t lo = read(reg::kApertureMin), hi = read(reg::kApertureMax);
  updateLens([&](Lens& l) {
    l.info.apertureMin = static_cast<uint8_t>(lo);
    l.info.apertureMax = static_cast<uint8_t>(hi);
  });
}

// Asks the lens itself instead of relying on motor reports, and stores the answer in the record as
// well as returning it.
int32_t AFEngine::readPosition() {
  command(reg::kFocusPosition, 0xC000);
  const uint16_t v = read(reg::kMotorPosition);
  updateLens([&](Lens& l) { l.position = v; });
  return v;
}

void AFEngine::readLensData() {
  command(reg::kLensData, 0xC200);
  const uint16_t a = read(reg::kData3118), b = read(reg::kData3119);
  updateLens([&](Lens& l) {
    l.info.data3118 = a;
    l.info.data3119 = b;
  });
}

// The aperture code is not read back but assumed to be the minimum, so readApertureRange() must
// have run before.
void AFEngine::openAperture() {
  command(reg::kApertureOpen, 0x1380);
  updateLens([](Lens& l) { l.info.aperture = l.info.apertureMin; });
}

// --- Focus motor ---

void AFEngine::waitFocusPosition() {
  // Waits for the outcome of the last motor command and leaves it in endStop_ and the lens
  // position. An event-capable model may report "still moving" first, which restarts the 100 ms
  // clock; after 100 ms of silence the position is asked for. On other models the first report is
  // final and there is no timeout, only waiting().
  uint64_t start = clock::NowMillis();
  while (waiting()) {
    {
      std::lock_guard lock(inputMutex_);
      if (report_.pending) {
        const MotorReport r = report_;
        report_.pending = false;
        if (!eventCapable_ || r.moving != 1) {
          endStop_ = r.endStop;
          // lensMutex_ is taken inside inputMutex_ here, so code that holds lensMutex_ must not
          // take inputMutex_, or the two orders could deadlock.
          updateLens([&](Lens& l) { l.position = r.position; });
          return;
        }
        start = clock::NowMillis();  // still moving: wait for the final report
      }
    }
    if (eventCapable_ && clock::NowMillis() - start > 100) {
      {
        std::lock_guard lock(inputMutex_);
        // A report that arrived late is dropped, lest the next move take it for its own; the lock
        // is released again before readPosition() polls the lens.
        report_.pending = false;
      }
      const int32_t p = readPosition();
      KOV_LOG(Debug, "%s: %hu", "CL_Get_Focus_Motor_Cur", static_cast<uint16_t>(p));
      return;
    }
    sleep(1);
  }
  // Parked or closed: the move is abandoned and no end stop is learnt from it.
  endStop_ = false;
}

// Marks the newest sample as used, so that waitSample() waits for one that arrives after the move;
// otherwise a value measured at the old position would be booked to the new one.
void AFEngine::discardSamples() {
  std::lock_guard lock(inputMutex_);
  consumed_ = sample_.sequence;
}

// Moves in direction_ (1 towards far, 0 towards near), which the caller must set first. Returns 1
// when an end stop was met, and then the limits and the window are learnt anew, else 0. With toEnd
// the step count is ignored.
int AFEngine::moveFocus(bool toEnd, uint32_t steps) {
  if (toEnd) {
    if (direction_ == 1)
      write(reg::kToFarEnd, 0x0500);
    else
      write(reg::kToNearEnd, 0x0600);
  } else {
    // Steps towards near go out as a 16-bit two's complement: 5 steps become 0xFFFB.
    write(reg::kFocusMove, direction_ == 1 ? steps : (0x10000 - (steps & 0xFFFF)) & 0xFFFF);
  }
  sleep(5);
  waitFocusPosition();
  discardSamples();
  if (!endStop_) {
    positionCopy_ = lens().position;
    return 0;
  }
  const int32_t p = readPosition();
  // Pulls the request back to where the lens stopped, so track() does not push against the stop
  // again and again for a target beyond it.
  holdPosition(p);
  // The nearer half decides which stop was met: with stops at 0 and 8000, a halt at 7950 is above
  // 4000 and makes 7950 the far stop, with the window ending at 7910.
  if (p > (nearStop_ + farStop_) / 2)
    farStop_ = p;
  else
    nearStop_ = p;
  windowStart_ = nearStop_ + kWindowMargin;
  windowEnd_ = farStop_ - kWindowMargin;
  updateLens([&](Lens& l) {
    l.nearLimit = nearStop_;
    l.farLimit = farStop_;
  });
  return 1;
}

// --- Lens initialisation and aperture window ---

void AFEngine::focusRange() {
  // Down while the window of aperture steps is rebuilt; State() passes the flag on.
  apertureReady_ = false;
  readApertureRange();
  const Lens l = lens();
  const uint8_t lo = l.info.apertureMin, hi = l.info.apertureMax, current = l.info.aperture;
  // The window runs from the last table code not above the lens's minimum to the first one not
  // below its maximum. A lens range of 30 to 70 takes codes 29 to 72, entries 6 to 22, which makes
  // 17 steps.
  size_t start = 0;
  for (size_t i = 0; i < kApertureCodes.size(); ++i)
    if (kApertureCodes[i] > lo) {
      start = i == 0 ? 0 : i - 1;
      break;
    }
  size_t end = kApertureCodes.size() - 1;
  for (size_t i = kApertureCodes.size(); i-- > 0;)
    if (kApertureCodes[i] < hi) {
      end = std::min(i + 1, kApertureCodes.size() - 1);
      break;
    }
  if (end < start) end = start;
  windowCount_ = static_cast<uint32_t>(end - start + 1);
  for (size_t i = 0; i < windowCount_; ++i) windowCodes_[i] = kApertureCodes[start + i];
  // A step asked for is aimed again at the code the lens has now.
  if (requestedStep_.load() != 0) {
    if (current == windowCodes_[0]) {
      requestedStep_ = 0;
    } else {
      // Picks the step whose code equals the present one, or else the next higher: with 29, 32, 35
      // and a present code of 33, step 2.
      for (uint32_t k = 1; k < windowCount_; ++k)
        if (windowCodes_[k] == current || (windowCodes_[k] > current && windowCodes_[k - 1] < current)) {
          requestedStep_ = static_cast<uint8_t>(k);
          break;
        }
    }
  }
  // The outer codes give way to the lens's real limits, 30 and 70 in place of 29 and 72, so the
  // end steps stay reachable. The names keep to the table.
  windowCodes_[0] = lo;
  windowCodes_[windowCount_ - 1] = hi;
  updateLens([&](Lens& x) {
    x.info.stepCount = windowCount_;
    x.info.stepNames = &kApertureNames[start];
  });
  // A lens outside its range is driven to the end it overshot, and the requested step is set to
  // match, or track() would move it away again.
  if (current < lo) {
    command(reg::kApertureOpen, 0x1380);
    updateLens([&](Lens& x) { x.info.aperture = lo; });
    sleep(50);
    requestedStep_ = 0;
  } else if (current > hi) {
    command(reg::kApertureClose, 0x137F);
    updateLens([&](Lens& x) { x.info.aperture = hi; });
    sleep(50);
    requestedStep_ = static_cast<uint8_t>(windowCount_ - 1);
  }
  apertureReady_ = true;
}

void AFEngine::applyRow() {
  const uint16_t focal = lens().info.curFocal;
  rowValid_ = false;
  row_ = {};
  if (!entry_) return;
  if (const LensRow* r = FindLensRow(*entry_, focal)) {
    row_ = *r;
    // The row keeps the actual focal length instead of its own, so that search() can tell by a
    // plain comparison whether the lens was zoomed since.
    row_.focalLength = focal;
    rowValid_ = r->calibrated;
  }
}

void AFEngine::identify() {
  // Read before the first command, because extended_ decides how patiently waitReady() waits.
  if (!extended_.load() && read(reg::kProtocol) == kExtendedProtocol) extended_ = true;
  command(reg::kSetup1, 0x0900);
  command(reg::kSetup2, 0x0B00);
  command(reg::kSetup4, 0x0D00);
  command(reg::kSetup5, 0x0E00);
  command(reg::kSetup6, 0x0F00);
  sleep(1);
  command(reg::kIdentify, 0x800A);
  const uint16_t id = read(reg::kLensId), minFocal = read(reg::kMinFocal), maxFocal = read(reg::kMaxFocal);
  updateLens([&](Lens& l) {
    l.info.lensId = id;
    l.info.minFocal = minFocal;
    l.info.maxFocal = maxFocal;
  });
  KOV_LOG(Debug, "%s: id = %hu, min = %hu, max = %hu", "CL_Get_ID_Focal_Length_Min_Max", id, minFocal, maxFocal);
  sleep(1);
  command(reg::kSetupLate, 0x500F);
  sleep(500);
  {
    // A report from before the setup must not pass for the result of the first travel command.
    std::lock_guard lock(inputMutex_);
    report_.pending = false;
  }
  // The travel: far end, then near end; the counter is zeroed at the near end.
  for (int i = 0; i < 6 && running(); ++i) {
    // Up to six commands per end, since a wait can also finish without an end stop.
    write(reg::kToFarEnd, 0x0500);
    waitFocusPosition();
    if (endStop_) break;
  }
  const int32_t far = lens().position;
  for (int i = 0; i < 6 && running(); ++i) {
    write(reg::kToNearEnd, 0x0600);
    waitFocusPosition();
    if (endStop_) break;
  }
  const int32_t near = lens().position;
  command(reg::kZeroCounter, 0x0C00);
  updateLens([&](Lens& l) {
    // The ends were measured on the old count: far 9000 and near 200 become 0 to 8800 once the
    // counter is zeroed, with the lens standing at 0.
    l.farLimit = far - near;
    l.nearLimit = 0;
    l.position = 0;
  });
  sleep(1);
  readApertureRange();
  // Needs the range read just before it, since the minimum becomes the recorded aperture.
  openAperture();
  sleep(50);
  sleep(1);
  readFocal();
  sleep(1);
  readLensData();
  sleep(1);
  readStatus();
  sleep(1);
  command(reg::kInitDone, 0xF000);
  sleep(1);
  focusRange();

  const Lens l = lens();
  requestedStep_ = 0;
  takeRequest();  // the travel was learnt afresh: no earlier request stands
  holdPosition(l.position);
  nearStop_ = l.nearLimit;
  farStop_ = l.farLimit;
  windowStart_ = nearStop_ + kWindowMargin;
  windowEnd_ = farStop_ - kWindowMargin;
  const int32_t span = l.farLimit - l.nearLimit;
  // The smallest distance that track() still corrects: a span of 8800 gives 3 and one of 12000
  // gives 5, while a span up to 5000 leaves the threshold as it was.
  if (span > 5000) trackThreshold_ = span <= 10000 ? 3 : 5;
  fNumber_ = fNumber(l.info.aperture);
  if (const LensEntry* e = FindLens(id)) {
    entry_ = e;
    updateLens([&](Lens& x) { x.info.lensName = e->name; });
    applyRow();
  } else {
    // An unknown lens has neither a name nor a calibration row of its own.
    entry_ = nullptr;
    updateLens([](Lens& x) { x.info.lensName = nullptr; });
    rowValid_ = false;
    row_ = {};
  }
}

// --- Tracking ---

void AFEngine::track() {
  status_ = kTrack;
  readPosition();
  readApertureRange();
  // Entering tracking leaves the lens where it is, unless a request came in that the worker has
  // not seen.
  holdPosition(lens().position);
  tracking_ = true;
  uint8_t smallest = lens().info.apertureMin;
  while (running() && mode_.load() == kTrack) {
    sleep(5);
    // A changed minimum, as read at the end of a quiet pass, makes the whole step window outdated.
    if (lens().info.apertureMin != smallest) {
      focusRange();
      smallest = lens().info.apertureMin;
      continue;
    }
    Lens l = lens();
    const bool held = l.info.hold != 0;
    // Aperture.
    const uint8_t step = requestedStep_.load();
    if (!held && step != 0 && step < windowCount_ && windowCodes_[step] != l.info.aperture) {
      // The lens takes a relative move: from code 40 to 48 it is sent 8, and back 0xFFF8. The new
      // code is worked out and clamped to the range rather than read back.
      const int diff = int{windowCodes_[step]} - int{l.info.aperture};
      command(reg::kApertureMove, static_cast<uint32_t>(diff) & 0xFFFF);
      updateLens([&](Lens& x) {
        x.info.aperture = static_cast<uint8_t>(
            std::clamp(int{x.info.aperture} + diff, int{x.info.apertureMin}, int{x.info.apertureMax}));
      });
      sleep(50);
    } else if (!held && step == 0 && windowCount_ > 1 && l.info.aperture >= windowCodes_[1]) {
      // Step 0 opens the aperture only when it stands at or past the second window code, so an
      // already open lens is not commanded on each pass.
      openAperture();
      sleep(50);
    }
    // Focus.
    l = lens();
    // Marked as seen before the position is loaded: a request that arrives in between then counts
    // as new, and holdPosition() in moveFocus() does not overwrite it.
    takeRequest();
    const int32_t requested = requestedPosition_.load();
    const int32_t d = requested - l.position;
    // Requests at or past an end run to the stop instead of by steps, which also measures that
    // stop again.
    if (!held && requested <= l.nearLimit + 1 && d < 0) {
      direction_ = 0;
      moveFocus(true, 0);
    } else if (!held && requested >= l.farLimit && d > 0) {
      direction_ = 1;
      moveFocus(true, 0);
    } else if (!held && static_cast<uint32_t>(std::abs(d)) >= trackThreshold_) {
      // Smaller differences are left alone: with a threshold of 3, a lens at 1000 stays there for
      // a request of 1002.
      direction_ = d >= 0 ? 1 : 0;
      moveFocus(false, static_cast<uint32_t>(std::abs(d)));
      readPosition();
    } else {
      // Nothing to move: the lens data is refreshed, with the mode tested between the commands so
      // that a new mode need not wait for all four.
      readStatus();
      if (mode_.load() != kTrack) break;
      readFocal();
      if (mode_.load() != kTrack) break;
      readApertureRange();
      if (mode_.load() != kTrack) break;
      readPosition();
    }
  }
  tracking_ = false;
}

// --- Samples ---

bool AFEngine::waitSample() {
  // Gives each sample once, into value_ and weight_. False means the engine is stopping, with
  // result_ untouched, or that the mode is no longer a search, with result_ set to kCancelled.
  for (;;) {
    if (!running()) return false;
    {
      std::lock_guard lock(inputMutex_);
      if (sample_.sequence != consumed_) {
        consumed_ = sample_.sequence;
        value_ = sample_.value;
        weight_ = sample_.weight;
        break;
      }
    }
    const uint32_t m = mode_.load();
    if (m != kSearchOnce && m != kSearchContinuous) {
      result_ = kCancelled;
      return false;
    }
    sleep(1);
  }
  // A changed region still delivers the sample; the fine search sees the mark in fineEnd_, while
  // the coarse sweep tests regionMark_ itself.
  if (regionMark_.load() != 2) fineEnd_ = FineEnd::Region;
  return true;
}

bool AFEngine::addSample() {
  if (!waitSample()) {
    if (fineEnd_ == FineEnd::None) fineEnd_ = FineEnd::Cancelled;
    return false;
  }
  const int32_t p = lens().position;
  // Books one sample at the present position: into the short history for the peak test and the
  // buffer for the averages, then into the best so far, and sets fineStep_ for the next move.
  history_.push_back({direction_, p, value_});
  if (history_.size() > kHistory) history_.erase(history_.begin());
  buffer_.push_back(value_);
  if (buffer_.size() >= kBufferSize) {
    fineEnd_ = FineEnd::Full;
    fineStep_ = static_cast<uint32_t>(std::abs(bestPosition_ - p));
    return true;
  }
  // The first sample after the buffer was cleared becomes the best whatever its value, which also
  // replaces a best left over from the coarse sweep.
  if (buffer_.size() == 1 || value_ > bestValue_) {
    bestValue_ = value_;
    bestIndex_ = buffer_.size() - 1;
    bestPosition_ = p;
  }
  uint32_t s = minStep_;
  if (lens().info.lensId == kLensFineFormula) {
    const double pp = p, n = fNumber_;
    // At position 2000 and f/4 the sum is about 1006, an eighth of it 125, which secondStep_ then
    // caps. A result below minStep_ is dropped and minStep_ stays.
    const auto f = static_cast<int64_t>(1.49e-6 * pp * pp + 335.7 * n + 282.2 - 0.06465 * pp - 0.06192 * n * pp) / 8;
    if (f >= static_cast<int64_t>(minStep_)) s = static_cast<uint32_t>(f);
  }
  s = std::min(s, secondStep_);
  const Lens l = lens();
  // The step never leads past the limit: 10 positions before it, a step of 20 becomes 10. At the
  // limit it is 0, which the fine search takes as the edge.
  const int32_t left = direction_ == 1 ? l.farLimit - p : p - l.nearLimit;
  fineStep_ = left <= 0 ? 0 : std::min<uint32_t>(s, static_cast<uint32_t>(left));
  return true;
}

uint32_t AFEngine::resultAt(int32_t p) const {
  if (p <= windowStart_) return kNearEdge;
  if (p < windowEnd_) return kFocused;
  return kFarEdge;
}

// --- The search ---

void AFEngine::search() {
  // The mode at the start is remembered, so a change to any other mode cancels, even from one kind
  // of search to the other.
  const uint32_t searchMode = mode_.load();
  const auto cancelled = [&] { return mode_.load() != searchMode || !running(); };
  const auto cancel = [&] { result_ = kCancelled; };
  const auto sample = [&] { return waitSample(); };
  const auto move = [&](uint32_t steps) { return moveFocus(false, steps); };

  takeRequest();  // the search, not an earlier request, says where the lens stays

  // 1. Step sizes by the focus span.
  regionMark_ = 2;
  Lens l = lens();
  const int32_t span = std::abs(l.farLimit - l.nearLimit);
  const double farThird = l.farLimit * 2.0 / 3.0 + 170;
  // A span of 8000 takes fine steps of 20 to 60 and coarse steps of 150 to 1500.
  if (span >= 2000) {
    minStep_ = 20, secondStep_ = 60, coarseMin_ = 150;
    coarseMax_ = static_cast<uint32_t>(std::min(1500.0, farThird));
  } else if (span >= 1000) {
    minStep_ = 10, secondStep_ = 30, coarseMin_ = 100;
    coarseMax_ = static_cast<uint32_t>(std::min(400.0, farThird));
  } else {
    minStep_ = 6, secondStep_ = 20, coarseMin_ = 40;
    coarseMax_ = static_cast<uint32_t>(std::min(100.0, farThird));
  }
  if (l.info.lensId == kLensWideCoarse) minStep_ = 10, secondStep_ = 30, coarseMax_ = 350;
  result_ = kSearching;
  history_.clear();
  buffer_.clear();
  bestIndex_ = 0;
  bestValue_ = 0;
  fineEnd_ = FineEnd::None;
  // Without a measured row the distances mean nothing: the search runs as if no
  // fixed distance were asked for.
  const bool fixedAsked = fixed_.load();

  // 2. A fixed distance range becomes a window of positions through the calibration row.
  if (fixedAsked && rowValid_) {
    if (row_.focalLength != l.info.curFocal) identify();
    if (cancelled()) return cancel();
    l = lens();
  }
  // Tested again, because identify() may have found no calibrated row for the new focal length;
  // the search then goes on without the fixed range.
  const bool fixed = fixedAsked && rowValid_;
  if (fixed) {
    const auto P = [&](double d) {
      const auto& c = row_.coefficients;
      return static_cast<int32_t>(c[0] * std::pow(d, 6) + c[1] * std::pow(d, 5) + c[2] * std::pow(d, 4) +
                                  c[3] * std::pow(d, 3) + c[4] * d * d + c[5] * d + c[6]);
    };
    const uint32_t lower = entry_ ? entry_->extra[0] : 0, upper = entry_ ? entry_->extra[1] : 0;
    const uint32_t nearD = nearDistance_.load(), farD = farDistance_.load();
    // A near distance below the lower bound starts at the near limit, one beyond the upper bound
    // at that bound's position. With bounds 100 and 1000, a near distance of 300 starts at P(300)
    // and one of 2000 at P(1000); a far distance of 2000 ends at the far limit.
    const int32_t start = nearD < lower ? l.nearLimit : nearD < upper ? P(nearD) : P(upper);
    const int32_t end = farD > nearD && farD < upper ? P(farD) : l.farLimit;
    direction_ = start > l.position ? 1 : 0;
    move(static_cast<uint32_t>(std::abs(start - l.position)));
    if (!sample()) return cancel();
    // Set after the move, since moveFocus() overwrites both window ends when it meets a stop.
    windowStart_ = start;
    windowEnd_ = end;
    sleep(5);
  }

  // 3. From the nearer end, turned round; two samples, the second the best so far.
  int32_t pos = readPosition();
  readApertureRange();
  fNumber_ = fNumber(lens().info.aperture);
  l = lens();
  if (!fixed) {
    direction_ = pos >= l.farLimit / 2 ? 1 : 0;
    moveFocus(true, 0);
    direction_ ^= 1;
  } else {
    direction_ = 1;
  }
  if (!sample()) return cancel();
  sleep(5);
  if (!sample()) return cancel();
  bestValue_ = value_;
  bestPosition_ = lens().position;

  // 4. The coarse sweep.
  int repeats = 0;
  int32_t last = lens().position;
  while (running()) {
    if (cancelled()) return cancel();
    if (regionMark_.load() != 2) {
      result_ = kRegionChanged;
      return;
    }
    l = lens();
    pos = l.position;
    if (pos == last && ++repeats >= kRepeatLimit) break;
    last = pos;
    // Wide apertures take small steps: at f/4 with a far limit of 8000 the step is 4 * 1.0 * 40 =
    // 160, at f/2 it is 80 and is raised to 150. The inner max keeps the bounds in order, as
    // std::clamp requires.
    auto step = static_cast<uint32_t>(std::min(fNumber_, 16.0) * (l.farLimit / 10000.0 + 0.2) * 40);
    step = std::clamp(step, coarseMin_, std::max(coarseMin_, coarseMax_));
    if (static_cast<int64_t>(step) > pos || pos + static_cast<int64_t>(step) > l.farLimit) step /= 2;
    const int hit = move(step);
    pos = lens().position;
    if (hit || (fixed && pos >= windowEnd_)) break;
    if (!sample()) return cancel();
    if (value_ > bestValue_) {
      bestValue_ = value_;
      bestPosition_ = pos;
    } else {
      const double threshold = weight_ >= 20000 ? 600 : 800;
      // The peak counts as passed once the value is clearly below the best: with a best of 1200, a
      // value of 1000 ends the sweep and 1100 does not, as 1.1 * 1100 is 1210. The best must also
      // exceed the floor and lie inside the margins.
      if (bestValue_ > 1.1 * value_ && bestValue_ > threshold && bestPosition_ >= l.nearLimit + kWindowMargin &&
          bestPosition_ <= l.farLimit - kWindowMargin)
        break;
    }
  }
  if (!running()) return;

  // 5. Back towards the best position.
  l = lens();
  bool edge = false;
  if (!fixed) {
    if (bestPosition_ <= l.nearLimit + kWindowMargin) {
      bestPosition_ = l.nearLimit + kWindowMargin;
      edge = true;
    } else if (bestPosition_ >= l.farLimit - kWindowMargin) {
      bestPosition_ = l.farLimit - kWindowMargin;
      edge = true;
    }
  }
  pos = l.position;
  direction_ = bestPosition_ > pos ? 1 : 0;
  const auto d = static_cast<uint32_t>(std::abs(bestPosition_ - pos));
  const uint32_t s = minStep_;
  if (!edge) {
    // Stops two fine steps short, so that the fine search meets the peak on its way: a distance of
    // 300 with steps of 20 becomes a move of 260.
    move(static_cast<uint32_t>(std::abs(static_cast<int64_t>(d) - 2 * static_cast<int64_t>(s))));
    if (!sample()) return cancel();
  } else {
    move(d);
    if (!sample()) return cancel();
    // At an edge the lens creeps on by up to four fine steps while the value holds or rises; after
    // a fall it goes one step back.
    double previous = value_;
    int steps = 0;
    bool fell = false;
    while (!cancelled() && steps < 4) {
      move(s);
      if (!sample()) return cancel();
      ++steps;
      if (value_ < previous) {
        fell = true;
        break;
      }
      previous = value_;
    }
    if (cancelled()) return cancel();
    if (fell) {
      direction_ ^= 1;
      move(s);
      if (!sample()) return cancel();
    } else if (!sample()) {
      return cancel();
    }
  }

  // 6. The fine search.
  history_.clear();
  buffer_.clear();
  fineStep_ = minStep_;
  // onTrial marks a direction that is still a guess: meeting an edge then turns the search round
  // instead of ending it. reversalsOn allows up to two turns on falling averages.
  bool reversalsOn = true, onTrial = false;
  int reversals = 0, smallFalls = 0;
  double previousMean = 0;
  pos = lens().position;
  l = lens();
  const auto finishAt = [&](int32_t p) { result_ = resultAt(p); };
  const auto restart = [&] {
    buffer_.clear();
    bestValue_ = 0;
    bestIndex_ = 0;
  };
  // Outside the window only the way inwards makes sense, so turning is switched off.
  if (pos <= windowStart_ || pos >= windowEnd_) {
    direction_ = pos <= windowStart_ ? 1 : 0;
    reversalsOn = false;
    onTrial = false;
    if (!addSample()) return fineEnd_ == FineEnd::Region ? void(result_ = kRegionChanged) : cancel();
  } else {
    direction_ = pos - l.nearLimit < l.farLimit - pos ? 0 : 1;
    if (!addSample()) return fineEnd_ == FineEnd::Region ? void(result_ = kRegionChanged) : cancel();
    const double before = value_;
    const int hit = move(minStep_);
    if (!addSample()) return fineEnd_ == FineEnd::Region ? void(result_ = kRegionChanged) : cancel();
    if (hit) {
      direction_ ^= 1;
      reversalsOn = false;
      onTrial = false;
    } else {
      // One trial step picks the direction: if the value fell, the peak lies the other way.
      if (value_ < before) direction_ ^= 1;
      onTrial = true;
    }
  }
  int fineRepeats = 0;
  int32_t fineLast = lens().position;
  bool lastHit = false;
  while (running()) {
    pos = lens().position;
    if (pos == fineLast && ++fineRepeats >= kRepeatLimit) {
      result_ = kNoPeak;
      break;
    }
    fineLast = pos;
    if (cancelled()) return cancel();
    if (fineEnd_ == FineEnd::Cancelled) return cancel();
    if (fineEnd_ == FineEnd::Region) {
      result_ = kRegionChanged;
      monitor_ = 5;
      return;
    }
    if (fineEnd_ == FineEnd::Full) {
      finishAt(pos);
      break;
    }
    const bool atEdge =
        fixed ? (direction_ == 0 && pos <= windowStart_) || (direction_ == 1 && pos >= windowEnd_) : lastHit;
    if (atEdge) {
      if (!onTrial) {
        // The spread of the values around the best decides between no peak and an edge.
        const size_t from = bestIndex_ >= 5 ? bestIndex_ - 5 : 0;
        // Up to five values on each side of the best: with the best at index 7 of 20, indices 2 to
        // 12.
        const size_t to = std::min(buffer_.size(), bestIndex_ + 6);
        double mean = 0;
        for (size_t i = from; i < to; ++i) mean += buffer_[i];
        mean /= double(std::max<size_t>(1, to - from));
        double variance = 0;
        for (size_t i = from; i < to; ++i) variance += (buffer_[i] - mean) * (buffer_[i] - mean);
        variance /= double(std::max<size_t>(1, to - from));
        // Values this even have no peak to return to: 500, 510 and 520 have a variance of about
        // 67.
        if (variance < 300) {
          result_ = kNoPeak;
          break;
        }
        direction_ ^= 1;
        move(static_cast<uint32_t>(std::abs(bestPosition_ - pos)));
        finishAt(lens().position);
        break;
      }
      direction_ ^= 1;
      restart();
      reversalsOn = false;
      onTrial = false;
    } else if (reversalsOn && reversals < 2) {
      const size_t n = buffer_.size();
      // Looks at every second sample and compares the mean of the last pair with that of the pair
      // before. From 1000, a fall to 880 is more than a tenth and turns at once; a fall to 950
      // turns only if the next comparison does not rise either.
      if (n >= 4 && n % 2 == 0) {
        const double m = (buffer_[n - 1] + buffer_[n - 2]) / 2;
        const double p = (buffer_[n - 3] + buffer_[n - 4]) / 2;
        previousMean = p;
        bool turn = false;
        if (m - p >= 0.1) {
          smallFalls = 0;
        } else if (p - m > 0.1 * previousMean) {
          turn = true;
        } else if (++smallFalls >= 2) {
          smallFalls = 2;
          turn = true;
        }
        if (turn) {
          direction_ ^= 1;
          restart();
          ++reversals;
          onTrial = true;
        }
      }
    }
    if (fineStep_ == 0) {
      // Nothing left in this direction: the edge is reached.
      lastHit = true;
      continue;
    }
    lastHit = move(fineStep_) != 0;
    if (!addSample()) {
      if (fineEnd_ == FineEnd::Region) {
        result_ = kRegionChanged;
        monitor_ = 5;
        return;
      }
      return cancel();
    }
    // A local maximum in the last five samples of one direction ends the search.
    if (history_.size() == kHistory) {
      const bool oneWay = std::all_of(history_.begin(), history_.end(),
                                      [&](const HistoryEntry& h) { return h.direction == history_[0].direction; });
      const double mid = history_[2].value;
      // The middle of five must be no lower than the others, as in 400, 460, 500, 470, 430. The
      // lens is past it by then and turns back, to the middle's position if that is the best
      // value, else to the best one, which resultAt() then judges.
      if (oneWay && history_[0].value > 0 && mid >= history_[0].value && mid >= history_[1].value &&
          mid >= history_[3].value && mid >= history_[4].value) {
        direction_ ^= 1;
        const bool best = mid == bestValue_;
        const int32_t target = best ? history_[2].position : bestPosition_;
        move(static_cast<uint32_t>(std::abs(target - lens().position)));
        if (best)
          result_ = kFocused;
        else
          finishAt(lens().position);
        break;
      }
    }
  }
  if (!running()) return;
  settle();
}

void AFEngine::settle() {
  const uint32_t r = result_.load();
  // Only results from kFocused to kFarEdge leave the lens at a chosen place; the others give the
  // watch nothing to compare with.
  if (r < kFocused || r > kFarEdge) return;
  double lastWeight = weight_;
  int quiet = 0;
  for (int i = 0; i < 5 && quiet < 2; ++i) {
    sleep(50);
    if (!waitSample()) {
      result_ = kCancelled;
      return;
    }
    // Two changes in a row below 200 in weight count as quiet; after five samples the last one is
    // taken as it is. Its value and weight are the reference for searchContinuous().
    quiet = std::abs(weight_ - lastWeight) < 200 ? quiet + 1 : 0;
    lastWeight = weight_;
  }
  finalValue_ = value_;
  finalWeight_ = weight_;
  monitor_ = 1;
}

void AFEngine::searchOnce() {
  status_ = kSearchOnce;
  advance(kSearchOnce, kSearchOnce, kBackToTracking);
  search();
  // A search broken off by a region change is repeated once SetRegion() has set the mark to 0;
  // until then this waits, unless the mode goes idle.
  while (running() && result_.load() == kRegionChanged && mode_.load() != kIdle) {
    sleep(100);
    if (regionMark_.load() == 0) search();
  }
  // Tracking comes next and must keep the focus just found instead of returning to the older
  // request.
  holdPosition(lens().position);
}

void AFEngine::searchContinuous() {
  status_ = kSearchContinuous;
  advance(kSearchContinuous, kSearchContinuous, kBackToTracking);
  search();
  if (result_.load() == kCancelled) return;
  uint16_t focal = lens().info.curFocal;
  int driftPasses = 0, valuePasses = 0, steadyPasses = 0, settledPasses = 0, zoomPasses = 0;
  bool afterZoom = false;
  while (running() && mode_.load() == kSearchContinuous) {
    // The last pass's sample, kept to judge whether the picture has come to rest; finalValue_ and
    // finalWeight_ judge how far it has moved from the focused state.
    const double previousValue = value_, previousWeight = weight_;
    sleep(100);
    if (!waitSample()) break;
    readFocal();
    readStatus();
    if (regionMark_.load() != 2) monitor_ = 5;
    const uint16_t nowFocal = lens().info.curFocal;
    if (nowFocal != focal) {
      focal = nowFocal;
      monitor_ = 6;
      zoomPasses = 0;
    }
    const double tolerance = Tolerance(finalValue_);
    bool again = false;
    // 1 watches, 2 waits for a steady picture after a change of weight or a zoom, 4 waits for the
    // value to settle, 5 waits for the new region and 6 for the zoom to stop.
    switch (monitor_.load()) {
      case 1:
        driftPasses = std::abs(weight_ - finalWeight_) > 800 ? driftPasses + 1 : 0;
        valuePasses = std::abs(value_ - finalValue_) > tolerance ? valuePasses + 1 : 0;
        if (driftPasses >= 2) {
          monitor_ = 2;
          steadyPasses = 0;
        } else if (valuePasses >= 2) {
          monitor_ = 4;
          settledPasses = 0;
        }
        break;
      case 2:
        if (std::abs(weight_ - previousWeight) < 200 && std::abs(value_ - previousValue) < 50)
          ++steadyPasses;
        else
          steadyPasses = 0;
        // Four steady passes in a row start a new search; after a zoom two are enough.
        if (steadyPasses >= (afterZoom ? 2 : 4)) again = true;
        break;
      case 4:
        // After four settled passes the value decides: with a final value of 3000 the tolerance is
        // 600, so 3500 returns to watching and 2300 searches again.
        if (std::abs(value_ - previousValue) < 50 && ++settledPasses >= 4) {
          if (std::abs(value_ - finalValue_) <= tolerance) {
            // Watching again: a drift must again be seen on two passes in a row.
            monitor_ = 1;
            driftPasses = valuePasses = 0;
          } else {
            again = true;
          }
        }
        break;
      case 5:
        if (regionMark_.load() == 0) again = true;
        break;
      case 6:
        sleep(80);
        readFocal();
        // The focal length must stay the same over the 80 ms on three passes before the zoom
        // counts as finished.
        if (lens().info.curFocal == focal) {
          if (++zoomPasses >= 3) {
            monitor_ = 2;
            steadyPasses = 0;
            afterZoom = true;
          }
        } else {
          focal = lens().info.curFocal;
          zoomPasses = 0;
        }
        break;
      default: break;
    }
    if (again) {
      // Counts from before the search must not add to those of the next watch.
      driftPasses = valuePasses = steadyPasses = settledPasses = 0;
      afterZoom = false;
      search();
      if (result_.load() == kCancelled) return;
    }
  }
}

// The worker's loop: state_ picks the function, which blocks until its work is done or the mode
// changes. Identification and both searches leave kBackToTracking behind them, so tracking follows
// unless SetMode() or Park() asked for something else.
void AFEngine::run() {
  while (running()) {
    switch (state_.load()) {
      case kIdentify:
        status_ = kIdentify;
        advance(kIdentify, kIdentify, kBackToTracking);
        identify();
        break;
      case kTrack: track(); break;
      case kSearchOnce: searchOnce(); break;
      case kSearchContinuous: searchContinuous(); break;
      case kBackToTracking:
        status_ = kBackToTracking;
        advance(kBackToTracking, kTrack, kTrack);
        break;
      // This is the answer that Park() waits for.
      default: status_ = kIdle; break;
    }
    sleep(20);
  }
}

}  // namespace kov::autofocus
