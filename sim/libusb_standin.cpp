// The libusb functions over the simulated bus. The rules that the library relies on
// are libusb's own: contexts are independent, devices are reference counted and a
// device list holds a reference to each of its devices, a device that has left
// still answers its descriptor, and hot-plug callbacks run on whichever thread
// handles the context's events.
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "bus.h"

namespace kovsim {
namespace {

// One registered hot-plug callback with its filter. Entries are shared so that a delivery in
// progress can keep one alive after removeCallback() has taken it off the list. The id fields are
// int because LIBUSB_HOTPLUG_MATCH_ANY is -1, which no 16-bit id can equal.
struct HotplugEntry {
  libusb_hotplug_callback_handle handle = 0;
  int events = 0;
  int vendorId = LIBUSB_HOTPLUG_MATCH_ANY;
  int productId = LIBUSB_HOTPLUG_MATCH_ANY;
  int deviceClass = LIBUSB_HOTPLUG_MATCH_ANY;
  libusb_hotplug_callback_fn callback = nullptr;
  void* userData = nullptr;
  // Set when the callback is deregistered, because deliver() works on a copy of the list and would
  // still call an entry that has been erased from it.
  bool removed = false;  // guarded by Context::mutex_

  // The event must be among the bits asked for, and each id must be the wildcard or equal the
  // descriptor's. With both events registered the mask is 1 | 2 = 3, so a departure (2) passes as
  // 3 & 2 = 2; with arrivals only, 1 & 2 = 0 rejects it.
  bool matches(const Node& node, libusb_hotplug_event event) const {
    const libusb_device_descriptor& d = node.device->descriptor();
    return (events & event) != 0 && (vendorId == LIBUSB_HOTPLUG_MATCH_ANY || vendorId == d.idVendor) &&
           (productId == LIBUSB_HOTPLUG_MATCH_ANY || productId == d.idProduct) &&
           (deviceClass == LIBUSB_HOTPLUG_MATCH_ANY || deviceClass == d.bDeviceClass);
  }
};

// An event waiting for a thread that handles events. It names the bus node, not a libusb_device:
// deliver() looks up or makes the device object when the callbacks are about to run.
struct PendingEvent {
  NodePtr node;
  libusb_hotplug_event event;
};

// The kernel refuses a transfer on an endpoint that the device's configuration does
// not list, and libusb reports that as an I/O error.
bool HasEndpoint(const SimDevice& device, uint8_t address) {
  // The address includes the direction bit, so 0x81 and 0x01 are different endpoints. Every
  // interface of the configuration is searched, whether or not the handle has claimed it.
  for (const Interface& interface : device.identity().configuration.interfaces)
    for (const Endpoint& endpoint : interface.endpoints)
      if (endpoint.address == address) return true;
  return false;
}

}  // namespace

// One libusb context. It hears of the bus's events and keeps them until a thread
// handles its events. `mutex_` guards every member; no application callback runs
// under it. The bus lock may be held when `mutex_` is
// taken, never the other way round.
// NOLINTNEXTLINE(cppcoreguidelines-virtual-class-destructor): final, and never deleted through a base
class Context final : public BusListener, public std::enable_shared_from_this<Context> {
 public:
  explicit Context(libusb_context* handle) : handle_(handle) {}

  // Returns the context's object for the node with one reference added, which the caller must give
  // back through unref().
  libusb_device* device(const NodePtr& node) {
    std::lock_guard lock(mutex_);
    return deviceLocked(node);
  }
  // Needs mutex_ held. It calls itself for the parents, which is why it cannot take the lock on
  // its own.
  libusb_device* deviceLocked(const NodePtr& node);
  void ref(libusb_device* dev);
  void unref(libusb_device* dev);

  int addCallback(const HotplugEntry& entry, libusb_hotplug_callback_handle* handle);
  int submit(libusb_transfer* transfer);
  int cancel(libusb_transfer* transfer);
  // Runs the completions that are due; only the thread that handles events calls it.
  // `nextDue`, when given, learns the earliest time a transfer left in flight may end
  // without a signal (unchanged when none can).
  size_t pump(std::chrono::steady_clock::time_point* nextDue = nullptr);
  // Handles events once, without waiting, when no other thread does: what a
  // synchronous transfer does inside libusb while it waits.
  void pumpIfIdle();
  void removeCallback(libusb_hotplug_callback_handle handle);
  int handleEvents(const timeval* tv, int* completed);

  // The bus calls these two, possibly under its own lock, so they only queue the event; the
  // callbacks run later in handleEvents().
  void onArrived(const NodePtr& node) override { queue(node, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED); }
  void onLeft(const NodePtr& node) override { queue(node, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT); }
  // True once every queued event has been through a handling pass. Since delivered_ grows after
  // deliver() returns, true also means that the callbacks for those events have finished.
  bool delivered() override {
    std::lock_guard lock(mutex_);
    return delivered_ == queued_;
  }
  // A device has data, or may have after a request: the thread handling events looks again.
  void onData() override {
    std::lock_guard lock(mutex_);
    signalLocked();
  }

 private:
  // Needs mutex_ held. The counter makes a signal stick: a handler that was busy when it came
  // finds signals_ changed and does not go to sleep. All waiters are woken because threads waiting
  // to become the handler share wake_ with the handler itself.
  void signalLocked() {
    ++signals_;
    wake_.notify_all();
  }
  void queue(const NodePtr& node, libusb_hotplug_event event);
  void deliver(const PendingEvent& event);

  // Passed to the hot-plug callbacks as their context argument, and not dereferenced here.
  libusb_context* const handle_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // One object per node, so that an application sees the same pointer for the same device as long
  // as it is referenced. unref() removes the entry when the last reference goes.
  std::map<uint64_t, libusb_device*> devices_;  // by node serial; entries hold no reference
  std::vector<std::shared_ptr<HotplugEntry>> callbacks_;
  std::deque<PendingEvent> events_;
  // The order matters: pump() walks from the front and lets a transfer that cannot end yet hold
  // back later ones on its endpoint.
  std::deque<libusb_transfer*> inflight_;  // in submission order
  // Counts only events put into events_, that is, those that came while a callback was registered.
  // delivered() compares it with delivered_.
  uint64_t queued_ = 0;
  uint64_t delivered_ = 0;
  uint64_t signals_ = 0;  // submissions, cancels, unplugs and device data, counted
  libusb_hotplug_callback_handle nextHandle_ = 1;

  // One thread handles events at a time, as with libusb's event lock.
  bool handling_ = false;
  // Meaningful only while handling_ is true. It lets handleEvents() recognise a call made from
  // inside one of its own callbacks.
  std::thread::id handlerThread_;
};

}  // namespace kovsim

// The public context is a thin shell around a shared Context. Deleting the shell in libusb_exit
// leaves the Context alive while any libusb_device still points to it.
struct libusb_context {
  std::shared_ptr<kovsim::Context> impl;
};

// A device as the application sees it. It shares ownership of its context, so unreferencing a
// device still works after the context has been closed.
struct libusb_device {
  std::shared_ptr<kovsim::Context> context;
  kovsim::NodePtr node;
  libusb_device* parent = nullptr;  // holds a reference
  int refs = 1;                     // guarded by the context's mutex
};

// The reference to the device, and through it to the context, lets the transfer functions reach
// both from a handle alone.
struct libusb_device_handle {
  libusb_device* device = nullptr;  // holds a reference
  std::set<int> claimed;
};

namespace kovsim {
namespace {

// What the stand-in keeps of a transfer, placed in front of it as libusb does.
// Guarded by the mutex of the context the transfer was submitted to.
struct TransferHeader {
  // True from submit() until pump() has taken the transfer off the list. It is cleared before the
  // callback runs, so a callback may submit the same transfer again.
  bool inFlight = false;
  bool cancelled = false;
  bool hasDeadline = false;
  // Valid only when hasDeadline is set; submit() fills it in for a zero time-out too, but pump()
  // then ignores it.
  std::chrono::steady_clock::time_point deadline;
};

// Rounded up to a multiple of the strictest alignment, so that the libusb_transfer placed behind
// the header is aligned as well. With an alignment of 16, a 24-byte header gives (24 + 15) / 16 =
// 2 units, or 32 bytes.
constexpr size_t kHeaderSize =
    (sizeof(TransferHeader) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

// Steps back from the public pointer to the header in front of it. Only pointers from
// libusb_alloc_transfer may come here; a transfer allocated in any other way has no header to
// find.
TransferHeader* HeaderOf(libusb_transfer* transfer) {
  return reinterpret_cast<TransferHeader*>(reinterpret_cast<unsigned char*>(transfer) - kHeaderSize);
}

}  // namespace

// Puts the transfer in flight and wakes the handler; no data moves here. A transfer that is
// refused keeps its header unchanged and gets no callback, so the caller still owns it and learns
// the reason from the return value.
int Context::submit(libusb_transfer* transfer) {
  TransferHeader* header = HeaderOf(transfer);
  std::lock_guard lock(mutex_);
  if (header->inFlight) return LIBUSB_ERROR_BUSY;
  if (!transfer->dev_handle->device->node->present) return LIBUSB_ERROR_NO_DEVICE;
  if (!HasEndpoint(*transfer->dev_handle->device->node->device, transfer->endpoint)) return LIBUSB_ERROR_IO;
  header->inFlight = true;
  header->cancelled = false;
  // A time-out of 0 means no limit, as in libusb.
  header->hasDeadline = transfer->timeout != 0;
  header->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(transfer->timeout);
  inflight_.push_back(transfer);
  signalLocked();
  return LIBUSB_SUCCESS;
}

// Only marks the transfer. Its callback still comes, with the status cancelled, from the next
// pump(), so the caller must keep the transfer and its buffer until then. A second cancel, or one
// after the end, answers not found.
int Context::cancel(libusb_transfer* transfer) {
  TransferHeader* header = HeaderOf(transfer);
  std::lock_guard lock(mutex_);
  if (!header->inFlight || header->cancelled) return LIBUSB_ERROR_NOT_FOUND;
  header->cancelled = true;
  signalLocked();
  return LIBUSB_SUCCESS;
}

// Works in two steps: under mutex_ it collects the transfers that can end and fills in their
// status and length, then without the lock it runs their callbacks. The callbacks can therefore
// submit, cancel or free transfers, all of which would deadlock or disturb the walk if done inside
// the first step.
size_t Context::pump(std::chrono::steady_clock::time_point* nextDue) {
  std::vector<libusb_transfer*> done;
  {
    // The device's bulkIn, bulkOut and dataDue run under this lock, so they must not call onData()
    // of this context on the same thread: the mutex is not recursive.
    std::lock_guard lock(mutex_);
    std::set<uint8_t> blocked;  // an endpoint serves its transfers in order
    const auto now = std::chrono::steady_clock::now();
    for (auto it = inflight_.begin(); it != inflight_.end();) {
      libusb_transfer* t = *it;
      TransferHeader* header = HeaderOf(t);
      const NodePtr& node = t->dev_handle->device->node;
      std::optional<BulkResult> result;
      // Cancellation is tested first, so a cancelled transfer reports that even if its device has
      // left too. Neither case depends on the order on the endpoint: an unplug ends all of the
      // device's transfers in one pass.
      if (header->cancelled) {
        result = BulkResult{LIBUSB_TRANSFER_CANCELLED, 0};
      } else if (!node->present) {
        result = BulkResult{LIBUSB_TRANSFER_NO_DEVICE, 0};
      } else if (blocked.count(t->endpoint)) {
      } else if (t->endpoint & LIBUSB_ENDPOINT_IN) {
        // An empty result means that there is no data yet. The device is asked before the deadline
        // is looked at, so data that is ready wins over a time-out that has just passed.
        result = node->device->bulkIn(t->endpoint, t->buffer, t->length);
        if (!result && header->hasDeadline && now >= header->deadline)
          result = BulkResult{LIBUSB_TRANSFER_TIMED_OUT, 0};
      } else {
        // An OUT transfer gets its result at once, so it ends in the pass in which its turn comes.
        result = node->device->bulkOut(t->endpoint, t->buffer, t->length);
      }
      if (!result) {
        // Only the first waiting transfer of an IN endpoint can end on its own, so only it moves
        // the wake-up time. If it times out in 500 ms and its data is due in 20 ms, nextDue
        // becomes 20 ms from now.
        if (nextDue && !blocked.count(t->endpoint) && (t->endpoint & LIBUSB_ENDPOINT_IN)) {
          if (header->hasDeadline) *nextDue = std::min(*nextDue, header->deadline);
          if (const auto due = node->device->dataDue(t->endpoint)) *nextDue = std::min(*nextDue, *due);
        }
        // Holds back the later transfers on this endpoint for the rest of the pass. Without it a
        // second buffer could receive data meant for the first. Their time-outs are not looked at
        // either until they reach the front.
        blocked.insert(t->endpoint);
        ++it;
        continue;
      }
      t->status = static_cast<libusb_transfer_status>(result->status);
      t->actual_length = result->length;
      header->inFlight = false;
      done.push_back(t);
      it = inflight_.erase(it);
    }
  }
  for (libusb_transfer* t : done) {
    // Read before the callback, because a callback may free a transfer that does not have this
    // flag, and t must not be touched afterwards. With the flag set the callback must leave the
    // freeing to this loop.
    const bool free = (t->flags & LIBUSB_TRANSFER_FREE_TRANSFER) != 0;
    if (t->callback) t->callback(t);
    if (free) libusb_free_transfer(t);
  }
  return done.size();
}

// A new object starts with one reference for the caller and takes one on its parent. For a camera
// behind a hub, the first call makes both with a count of 1, the hub's being held by the camera; a
// second call raises the camera to 2 and leaves the hub at 1.
libusb_device* Context::deviceLocked(const NodePtr& node) {
  if (const auto it = devices_.find(node->serial); it != devices_.end()) {
    ++it->second->refs;
    return it->second;
  }
  libusb_device* parent = node->parent ? deviceLocked(node->parent) : nullptr;
  auto* dev = new libusb_device{shared_from_this(), node, parent, 1};
  devices_[node->serial] = dev;
  return dev;
}

void Context::ref(libusb_device* dev) {
  std::lock_guard lock(mutex_);
  ++dev->refs;
}

// Drops one reference and walks up the parents as long as counts reach zero, since each dead child
// gives back its hold on its parent. A camera and its hub, both at 1, go together; if the
// application also holds the hub, the walk stops there at 1.
void Context::unref(libusb_device* dev) {
  std::vector<libusb_device*> dead;
  {
    std::lock_guard lock(mutex_);
    while (dev && --dev->refs == 0) {
      devices_.erase(dev->node->serial);
      dead.push_back(dev);
      dev = dev->parent;
    }
  }
  // Done outside the lock because each device owns a share of the context, and with the last share
  // the mutex would be destroyed while locked. For the same reason the caller must own a share
  // during this call.
  for (libusb_device* d : dead) delete d;
}

// The entry is complete before it joins the list, and its handle is not changed afterwards, so
// reading it without the lock is fine. Handles count up from 1.
int Context::addCallback(const HotplugEntry& entry, libusb_hotplug_callback_handle* handle) {
  auto added = std::make_shared<HotplugEntry>(entry);
  {
    std::lock_guard lock(mutex_);
    added->handle = nextHandle_++;
    callbacks_.push_back(added);
  }
  if (handle) *handle = added->handle;
  return added->handle;
}

// An unknown handle is ignored, so deregistering twice does no harm. The call does not wait for a
// callback that is already running on another thread.
void Context::removeCallback(libusb_hotplug_callback_handle handle) {
  std::lock_guard lock(mutex_);
  for (auto it = callbacks_.begin(); it != callbacks_.end(); ++it) {
    if ((*it)->handle == handle) {
      (*it)->removed = true;
      callbacks_.erase(it);
      return;
    }
  }
}

// The signal is sent even when nobody listens, because a handler asleep over a transfer must
// notice that its device left. An event dropped for want of a callback is not counted, so
// delivered() does not wait for it.
void Context::queue(const NodePtr& node, libusb_hotplug_event event) {
  std::lock_guard lock(mutex_);
  signalLocked();                  // transfers to a device that left end now
  if (callbacks_.empty()) return;  // nobody listens: nothing to deliver
  events_.push_back(PendingEvent{node, event});
  ++queued_;
}

// Calls the matching callbacks with no lock held, so they may register, deregister or open
// devices. The list is copied first: a callback added meanwhile does not hear this event, and one
// removed meanwhile is skipped by the check before each call.
void Context::deliver(const PendingEvent& event) {
  std::vector<std::shared_ptr<HotplugEntry>> entries;
  {
    std::lock_guard lock(mutex_);
    entries = callbacks_;
  }
  // For a device that left, this finds the object the application still holds, or makes a new one
  // if none is left. The reference lasts for this delivery only; a callback that wants to keep the
  // device must take its own.
  libusb_device* dev = device(event.node);
  for (const auto& entry : entries) {
    {
      std::lock_guard lock(mutex_);
      if (entry->removed) continue;
    }
    if (!entry->matches(*event.node, event.event)) continue;
    // A callback that answers 1 is done and is deregistered.
    if (entry->callback(handle_, dev, event.event, entry->userData) == 1) removeCallback(entry->handle);
  }
  unref(dev);
}

// Becomes the one handler, then repeats a pass of hot-plug events followed by transfers until
// something was done, `completed` is set or the time is up. The deadline is fixed at the start and
// covers both the wait for another handler and the wait for work. A null `tv` counts as zero,
// which still gives one pass when no other thread is handling.
int Context::handleEvents(const timeval* tv, int* completed) {
  const auto timeout =
      tv ? std::chrono::seconds(tv->tv_sec) + std::chrono::microseconds(tv->tv_usec) : std::chrono::microseconds(0);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  {
    std::unique_lock lock(mutex_);
    // Without this check a callback that handles events would wait for itself to finish until its
    // time ran out.
    if (handling_ && handlerThread_ == std::this_thread::get_id()) return LIBUSB_ERROR_BUSY;  // from a callback
    // Another thread kept the role for the whole time. That is a success with nothing handled, so
    // callers must check their own condition and call again.
    if (!wake_.wait_until(lock, deadline, [&] { return !handling_; })) return LIBUSB_SUCCESS;
    handling_ = true;
    handlerThread_ = std::this_thread::get_id();
  }
  for (;;) {
    std::deque<PendingEvent> batch;
    uint64_t seen;
    {
      // The signal count is taken before the events and transfers are looked at. A submission that
      // arrives during pump() then makes signals_ differ from `seen`, and the wait below returns
      // at once instead of missing it.
      std::lock_guard lock(mutex_);
      batch.swap(events_);
      seen = signals_;
    }
    for (const PendingEvent& event : batch) deliver(event);
    // Nothing to look at until a transfer can end on its own: every other way data
    // comes (a request, a submission, a cancel, an unplug, a model's own data or a
    // change of its pace) signals.
    auto due = std::chrono::steady_clock::time_point::max();
    const size_t done = pump(&due);
    std::unique_lock lock(mutex_);
    // Counted only after the callbacks have returned, which is what delivered() promises to the
    // bus.
    delivered_ += batch.size();
    if (!batch.empty() || done > 0 || (completed && *completed) || std::chrono::steady_clock::now() >= deadline) break;
    // Wait, as in poll, until a transfer's data or time-out is due, or until a
    // submission, a cancel, an unplug or a device's data is signalled.
    wake_.wait_until(lock, std::min(deadline, due), [&] { return !events_.empty() || signals_ != seen; });
  }
  // Gives up the role and wakes the threads waiting for it. Every way out of the loop must pass
  // here, or no other thread could handle events again.
  std::lock_guard lock(mutex_);
  handling_ = false;
  wake_.notify_all();
  return LIBUSB_SUCCESS;
}

// Ends due transfers but leaves hot-plug events queued for handleEvents(). If a handler is active,
// even this thread further up its own stack, it returns at once and leaves the work to it.
void Context::pumpIfIdle() {
  {
    std::lock_guard lock(mutex_);
    if (handling_) return;
    handling_ = true;
    handlerThread_ = std::this_thread::get_id();
  }
  pump();
  std::lock_guard lock(mutex_);
  handling_ = false;
  wake_.notify_all();
}

namespace {

// The default context of calls that pass null, counted as libusb counts it.
struct DefaultContext {
  std::mutex mutex;
  libusb_context* context = nullptr;
  // Successful libusb_init calls with null not yet matched by an exit. After two of them the first
  // libusb_exit(nullptr) leaves 1, and the second deletes the context.
  int users = 0;
};

DefaultContext& Default() {
  static DefaultContext* d = new DefaultContext;  // never destroyed, as the bus
  return *d;
}

// Returns null when memory runs out, since an exception must not cross the C interface. The bus
// gets a raw pointer, so the context must be unsubscribed before it may go.
libusb_context* NewContext() {
  auto* ctx = new (std::nothrow) libusb_context;
  if (!ctx) return nullptr;
  try {
    ctx->impl = std::make_shared<Context>(ctx);
  } catch (const std::bad_alloc&) {
    delete ctx;
    return nullptr;
  }
  Bus::Instance().subscribe(ctx->impl.get());
  return ctx;
}

// Unsubscribing comes first, so that the bus no longer holds a pointer to a Context that the
// delete may destroy.
void DeleteContext(libusb_context* ctx) {
  Bus::Instance().unsubscribe(ctx->impl.get());
  delete ctx;  // devices still referenced keep the context's state alive
}

// Maps the application's pointer, or null for the default context, to the implementation. The
// result is null if the default context is not initialised, and it is not an owning pointer: the
// context must not be closed during the call.
Context* Resolve(libusb_context* ctx) {
  if (ctx) return ctx->impl.get();
  DefaultContext& d = Default();
  std::lock_guard lock(d.mutex);
  return d.context ? d.context->impl.get() : nullptr;
}

struct ErrorText {
  int code;
  const char* name;
  const char* text;
};

// Holds error codes and transfer statuses in one table. They do not collide because errors are
// negative and statuses positive; only success and completed share the value 0, hence the first
// row's double name.
constexpr ErrorText kErrors[] = {
    {LIBUSB_SUCCESS, "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED", "Success"},
    {LIBUSB_ERROR_IO, "LIBUSB_ERROR_IO", "Input/Output Error"},
    {LIBUSB_ERROR_INVALID_PARAM, "LIBUSB_ERROR_INVALID_PARAM", "Invalid parameter"},
    {LIBUSB_ERROR_ACCESS, "LIBUSB_ERROR_ACCESS", "Access denied (insufficient permissions)"},
    {LIBUSB_ERROR_NO_DEVICE, "LIBUSB_ERROR_NO_DEVICE", "No such device (it may have been disconnected)"},
    {LIBUSB_ERROR_NOT_FOUND, "LIBUSB_ERROR_NOT_FOUND", "Entity not found"},
    {LIBUSB_ERROR_BUSY, "LIBUSB_ERROR_BUSY", "Resource busy"},
    {LIBUSB_ERROR_TIMEOUT, "LIBUSB_ERROR_TIMEOUT", "Operation timed out"},
    {LIBUSB_ERROR_OVERFLOW, "LIBUSB_ERROR_OVERFLOW", "Overflow"},
    {LIBUSB_ERROR_PIPE, "LIBUSB_ERROR_PIPE", "Pipe error"},
    {LIBUSB_ERROR_INTERRUPTED, "LIBUSB_ERROR_INTERRUPTED", "System call interrupted (perhaps due to signal)"},
    {LIBUSB_ERROR_NO_MEM, "LIBUSB_ERROR_NO_MEM", "Insufficient memory"},
    {LIBUSB_ERROR_NOT_SUPPORTED, "LIBUSB_ERROR_NOT_SUPPORTED",
     "Operation not supported or unimplemented on this platform"},
    {LIBUSB_ERROR_OTHER, "LIBUSB_ERROR_OTHER", "Other error"},
    {LIBUSB_TRANSFER_ERROR, "LIBUSB_TRANSFER_ERROR", "Transfer error"},
    {LIBUSB_TRANSFER_TIMED_OUT, "LIBUSB_TRANSFER_TIMED_OUT", "Transfer timed out"},
    {LIBUSB_TRANSFER_CANCELLED, "LIBUSB_TRANSFER_CANCELLED", "Transfer cancelled"},
    {LIBUSB_TRANSFER_STALL, "LIBUSB_TRANSFER_STALL", "Transfer stalled"},
    {LIBUSB_TRANSFER_NO_DEVICE, "LIBUSB_TRANSFER_NO_DEVICE", "Device disconnected"},
    {LIBUSB_TRANSFER_OVERFLOW, "LIBUSB_TRANSFER_OVERFLOW", "Transfer overflow"},
};

const ErrorText* FindError(int code) {
  for (const ErrorText& e : kErrors)
    if (e.code == code) return &e;
  return nullptr;
}

constexpr libusb_version kVersion = {1, 0, 26, 0, "", "kovalinder-sim"};

int SpeedCode(Speed speed) {
  switch (speed) {
    case Speed::Low: return LIBUSB_SPEED_LOW;
    case Speed::Full: return LIBUSB_SPEED_FULL;
    case Speed::High: return LIBUSB_SPEED_HIGH;
    case Speed::Super: return LIBUSB_SPEED_SUPER;
    case Speed::SuperPlus: return LIBUSB_SPEED_SUPER_PLUS;
  }
  return LIBUSB_SPEED_UNKNOWN;
}

}  // namespace
}  // namespace kovsim

using kovsim::Bus;
using kovsim::Context;

extern "C" {

int libusb_init(libusb_context** ctx) {
  if (ctx) {
    *ctx = kovsim::NewContext();
    return *ctx ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_MEM;
  }
  kovsim::DefaultContext& d = kovsim::Default();
  std::lock_guard lock(d.mutex);
  if (!d.context) d.context = kovsim::NewContext();
  if (!d.context) return LIBUSB_ERROR_NO_MEM;
  ++d.users;
  return LIBUSB_SUCCESS;
}

// An exit with null and no default context is ignored, so the count cannot fall below zero.
void libusb_exit(libusb_context* ctx) {
  if (ctx) {
    kovsim::DeleteContext(ctx);
    return;
  }
  kovsim::DefaultContext& d = kovsim::Default();
  std::lock_guard lock(d.mutex);
  if (d.context && --d.users == 0) {
    kovsim::DeleteContext(d.context);
    d.context = nullptr;
  }
}

int libusb_set_option(libusb_context*, enum libusb_option, ...) { return LIBUSB_SUCCESS; }

// Returns the number of devices and a null-terminated array that the caller gives back to
// libusb_free_device_list. With three devices the array has four entries and the answer is 3.
ssize_t libusb_get_device_list(libusb_context* ctx, libusb_device*** list) {
  Context* context = kovsim::Resolve(ctx);
  if (!context || !list) return LIBUSB_ERROR_INVALID_PARAM;
  try {
    const std::vector<kovsim::NodePtr> nodes = Bus::Instance().snapshot();
    auto* out = new libusb_device*[nodes.size() + 1];
    for (size_t i = 0; i < nodes.size(); ++i) out[i] = context->device(nodes[i]);
    out[nodes.size()] = nullptr;
    *list = out;
    return static_cast<ssize_t>(nodes.size());
  } catch (const std::bad_alloc&) {
    return LIBUSB_ERROR_NO_MEM;
  }
}

// With unref_devices at 0 only the array goes, and the caller keeps one reference to each device.
void libusb_free_device_list(libusb_device** list, int unref_devices) {
  if (!list) return;
  if (unref_devices)
    for (libusb_device** dev = list; *dev; ++dev) libusb_unref_device(*dev);
  delete[] list;
}

libusb_device* libusb_ref_device(libusb_device* dev) {
  if (dev) dev->context->ref(dev);
  return dev;
}

void libusb_unref_device(libusb_device* dev) {
  if (!dev) return;
  // Deleting the device may drop the last other share of the context, whose unref() is still
  // running; this copy keeps it alive until that returns.
  const std::shared_ptr<Context> context = dev->context;  // may be the last owner
  context->unref(dev);
}

int libusb_get_device_descriptor(libusb_device* dev, struct libusb_device_descriptor* desc) {
  if (!dev || !desc) return LIBUSB_ERROR_INVALID_PARAM;
  *desc = dev->node->device->descriptor();
  return LIBUSB_SUCCESS;
}

uint8_t libusb_get_bus_number(libusb_device* dev) { return dev ? dev->node->bus : 0; }

uint8_t libusb_get_port_number(libusb_device* dev) { return dev ? dev->node->port() : 0; }

// Copies the ports from the root down to the device and returns how many there are. Nothing is
// written when the array is too short: a path of 3 ports with room for 2 answers overflow.
int libusb_get_port_numbers(libusb_device* dev, uint8_t* port_numbers, int port_numbers_len) {
  if (!dev || port_numbers_len <= 0) return LIBUSB_ERROR_INVALID_PARAM;
  const std::vector<uint8_t>& path = dev->node->path;
  if (path.size() > static_cast<size_t>(port_numbers_len)) return LIBUSB_ERROR_OVERFLOW;
  for (size_t i = 0; i < path.size(); ++i) port_numbers[i] = path[i];
  return static_cast<int>(path.size());
}

// No reference is added. The pointer stays good as long as the child is referenced, because the
// child holds its parent.
libusb_device* libusb_get_parent(libusb_device* dev) { return dev ? dev->parent : nullptr; }

uint8_t libusb_get_device_address(libusb_device* dev) { return dev ? dev->node->address : 0; }

int libusb_get_device_speed(libusb_device* dev) {
  return dev ? kovsim::SpeedCode(dev->node->device->speed()) : LIBUSB_SPEED_UNKNOWN;
}

int libusb_has_capability(uint32_t capability) {
  switch (capability) {
    case LIBUSB_CAP_HAS_CAPABILITY:
    case LIBUSB_CAP_HAS_HOTPLUG:
    case LIBUSB_CAP_HAS_HID_ACCESS:
    case LIBUSB_CAP_SUPPORTS_DETACH_KERNEL_DRIVER: return 1;
    default: return 0;
  }
}

int libusb_hotplug_register_callback(libusb_context* ctx, int events, int flags, int vendor_id, int product_id,
                                     int dev_class, libusb_hotplug_callback_fn cb_fn, void* user_data,
                                     libusb_hotplug_callback_handle* callback_handle) {
  Context* context = kovsim::Resolve(ctx);
  const auto validId = [](int id) { return id == LIBUSB_HOTPLUG_MATCH_ANY || (id >= 0 && id <= 0xFFFF); };
  const int known = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
  // Registering with an initial enumeration is not simulated; the library never asks for it.
  if (flags & LIBUSB_HOTPLUG_ENUMERATE) return LIBUSB_ERROR_NOT_SUPPORTED;
  if (!context || !cb_fn || events == 0 || (events & ~known) != 0 || !validId(vendor_id) || !validId(product_id) ||
      !(dev_class == LIBUSB_HOTPLUG_MATCH_ANY || (dev_class >= 0 && dev_class <= 0xFF)))
    return LIBUSB_ERROR_INVALID_PARAM;
  kovsim::HotplugEntry entry;
  entry.events = events;
  entry.vendorId = vendor_id;
  entry.productId = product_id;
  entry.deviceClass = dev_class;
  entry.callback = cb_fn;
  entry.userData = user_data;
  try {
    context->addCallback(entry, callback_handle);
  } catch (const std::bad_alloc&) {
    return LIBUSB_ERROR_NO_MEM;
  }
  return LIBUSB_SUCCESS;
}

void libusb_hotplug_deregister_callback(libusb_context* ctx, libusb_hotplug_callback_handle callback_handle) {
  if (Context* context = kovsim::Resolve(ctx)) context->removeCallback(callback_handle);
}

int libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval* tv, int* completed) {
  Context* context = kovsim::Resolve(ctx);
  if (!context) return LIBUSB_ERROR_INVALID_PARAM;
  return context->handleEvents(tv, completed);
}

int libusb_handle_events_timeout(libusb_context* ctx, struct timeval* tv) {
  return libusb_handle_events_timeout_completed(ctx, tv, nullptr);
}

// Waits up to 60 seconds, but returns earlier once an event or a transfer has been handled.
int libusb_handle_events(libusb_context* ctx) {
  timeval tv{60, 0};
  return libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
}

const char* libusb_error_name(int errcode) {
  const kovsim::ErrorText* e = kovsim::FindError(errcode);
  return e ? e->name : "**UNKNOWN**";
}

const char* libusb_strerror(int errcode) {
  const kovsim::ErrorText* e = kovsim::FindError(errcode);
  return e ? e->text : "Unknown error";
}

const struct libusb_version* libusb_get_version(void) { return &kovsim::kVersion; }

// --- Device handles ---

namespace {

// Global and not per context, since handles opened through different contexts compete for the same
// device.
std::mutex gClaimsMutex;
std::map<uint64_t, libusb_device_handle*> gClaims;  // interface 0 of a node, by node serial

constexpr uint8_t kHubClassOther = 0x23;  // host to device, class, other (a port)
constexpr uint8_t kClearFeature = 1;
constexpr uint8_t kSetFeature = 3;
constexpr uint16_t kPortPower = 8;

int ErrorOfStatus(int status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return LIBUSB_SUCCESS;
    case LIBUSB_TRANSFER_TIMED_OUT: return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL: return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE: return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW: return LIBUSB_ERROR_OVERFLOW;
    default: return LIBUSB_ERROR_IO;
  }
}

}  // namespace

int libusb_open(libusb_device* dev, libusb_device_handle** dev_handle) {
  if (!dev || !dev_handle) return LIBUSB_ERROR_INVALID_PARAM;
  if (!dev->node->present) return LIBUSB_ERROR_NO_DEVICE;
  auto* handle = new (std::nothrow) libusb_device_handle;
  if (!handle) return LIBUSB_ERROR_NO_MEM;
  handle->device = libusb_ref_device(dev);
  dev->node->device->onOpened();
  *dev_handle = handle;
  return LIBUSB_SUCCESS;
}

// Gives up the claim on interface 0 if this handle holds it, so that another handle can take it.
// The unref comes after the last use of the device, because it may delete it.
void libusb_close(libusb_device_handle* dev_handle) {
  if (!dev_handle) return;
  {
    std::lock_guard lock(gClaimsMutex);
    const auto it = gClaims.find(dev_handle->device->node->serial);
    if (it != gClaims.end() && it->second == dev_handle) gClaims.erase(it);
  }
  dev_handle->device->node->device->onClosed();
  libusb_unref_device(dev_handle->device);
  delete dev_handle;
}

libusb_device* libusb_get_device(libusb_device_handle* dev_handle) { return dev_handle ? dev_handle->device : nullptr; }

int libusb_set_auto_detach_kernel_driver(libusb_device_handle* dev_handle, int) {
  return dev_handle ? LIBUSB_SUCCESS : LIBUSB_ERROR_INVALID_PARAM;
}

int libusb_get_configuration(libusb_device_handle* dev_handle, int* config) {
  if (!dev_handle || !config) return LIBUSB_ERROR_INVALID_PARAM;
  if (!dev_handle->device->node->present) return LIBUSB_ERROR_NO_DEVICE;
  *config = dev_handle->device->node->device->configuration().value;
  return LIBUSB_SUCCESS;
}

// Only interface 0 is exclusive between handles; others are just noted in `claimed`. Claiming
// again with the same handle succeeds.
int libusb_claim_interface(libusb_device_handle* dev_handle, int interface_number) {
  if (!dev_handle) return LIBUSB_ERROR_INVALID_PARAM;
  const kovsim::NodePtr& node = dev_handle->device->node;
  if (!node->present) return LIBUSB_ERROR_NO_DEVICE;
  const auto& interfaces = node->device->configuration().interfaces;
  if (std::none_of(interfaces.begin(), interfaces.end(),
                   [&](const kovsim::Interface& i) { return i.number == interface_number; }))
    return LIBUSB_ERROR_NOT_FOUND;
  if (interface_number == 0) {
    std::lock_guard lock(gClaimsMutex);
    // A missing entry is created as null, which counts as free.
    auto& owner = gClaims[node->serial];
    if (owner && owner != dev_handle) return LIBUSB_ERROR_BUSY;  // another host holds it
    owner = dev_handle;
  }
  dev_handle->claimed.insert(interface_number);
  return LIBUSB_SUCCESS;
}

// A claim is given up even when the device has left; the answer then says no device, but the
// interface counts as released.
int libusb_release_interface(libusb_device_handle* dev_handle, int interface_number) {
  if (!dev_handle) return LIBUSB_ERROR_INVALID_PARAM;
  if (!dev_handle->claimed.erase(interface_number)) return LIBUSB_ERROR_NOT_FOUND;
  if (interface_number == 0) {
    std::lock_guard lock(gClaimsMutex);
    const auto it = gClaims.find(dev_handle->device->node->serial);
    if (it != gClaims.end() && it->second == dev_handle) gClaims.erase(it);
  }
  return dev_handle->device->node->present ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_DEVICE;
}

int libusb_reset_device(libusb_device_handle* dev_handle) {
  if (!dev_handle) return LIBUSB_ERROR_INVALID_PARAM;
  const kovsim::NodePtr& node = dev_handle->device->node;
  // Not found is how libusb tells the caller that the handle is no longer valid and the device
  // must be looked up again.
  if (!node->present) return LIBUSB_ERROR_NOT_FOUND;
  node->device->onReset();
  return LIBUSB_SUCCESS;
}

int libusb_clear_halt(libusb_device_handle* dev_handle, unsigned char endpoint) {
  if (!dev_handle) return LIBUSB_ERROR_INVALID_PARAM;
  const kovsim::NodePtr& node = dev_handle->device->node;
  if (!node->present) return LIBUSB_ERROR_NO_DEVICE;
  node->device->clearHalt(endpoint);
  return LIBUSB_SUCCESS;
}

// Runs the request on the calling thread. Order matters after it: the handler is told of possible
// new data, the result is settled, due transfers are completed, and only then does a device that
// turns into another leave the bus.
int libusb_control_transfer(libusb_device_handle* dev_handle, uint8_t request_type, uint8_t bRequest, uint16_t wValue,
                            uint16_t wIndex, unsigned char* data, uint16_t wLength, unsigned int timeout) {
  if (!dev_handle) return LIBUSB_ERROR_INVALID_PARAM;
  const kovsim::NodePtr node = dev_handle->device->node;
  if (!node->present) return LIBUSB_ERROR_NO_DEVICE;
  if (wLength > 0 && !data) return LIBUSB_ERROR_INVALID_PARAM;
  const kovsim::ControlSetup setup{request_type, bRequest, wValue, wIndex, wLength};
  int result;
  if (node->device->isHub()) {
    // Port power of a hub: the device behind the port leaves or comes back.
    if (request_type != kHubClassOther || wValue != kPortPower ||
        (bRequest != kSetFeature && bRequest != kClearFeature) || wIndex == 0 || wIndex > node->device->portCount())
      return LIBUSB_ERROR_PIPE;
    // The port number extends the hub's own path. For a hub at path {2}, wIndex 3 addresses the
    // device at {2, 3}.
    std::vector<uint8_t> path = node->path;
    path.push_back(static_cast<uint8_t>(wIndex));
    Bus::Instance().setPortPower(node->bus, path, bRequest == kSetFeature);
    return 0;
  }
  if (kovsim::StrikesRequest(node)) return node->present ? LIBUSB_ERROR_IO : LIBUSB_ERROR_NO_DEVICE;
  // Outgoing data is copied, so the device works on the copy and the caller's buffer stays as it
  // was. Incoming data is written straight to the caller's buffer.
  std::vector<unsigned char> scratch;
  if (wLength > 0 && !(request_type & LIBUSB_ENDPOINT_IN)) scratch.assign(data, data + wLength);
  const auto start = std::chrono::steady_clock::now();
  result = node->device->control(setup, (request_type & LIBUSB_ENDPOINT_IN) || wLength == 0 ? data : scratch.data());
  dev_handle->device->context->onData();  // a request may start data: a stream, a trigger
  // The time is checked after the fact: a late request reports a time-out although the device has
  // already acted on it. A device that left during the request overrides this with no device.
  if (timeout != 0 && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeout))
    result = LIBUSB_ERROR_TIMEOUT;
  if (!node->present) result = LIBUSB_ERROR_NO_DEVICE;
  dev_handle->device->context->pumpIfIdle();
  // A device that re-enumerates as another leaves the bus, and the other arrives at its port.
  if (auto replacement = node->device->takeReplacement()) {
    Bus::Instance().unplug(node->bus, node->path);
    Bus::Instance().plug(std::move(replacement), node->bus, node->path, false);
  }
  return result;
}

// An OUT transfer is done in one call; an IN transfer asks the device every millisecond until
// there is data, the device leaves or the time is up. A time-out of 0 waits without limit.
int libusb_bulk_transfer(libusb_device_handle* dev_handle, unsigned char endpoint, unsigned char* data, int length,
                         int* actual_length, unsigned int timeout) {
  if (!dev_handle || length < 0) return LIBUSB_ERROR_INVALID_PARAM;
  const kovsim::NodePtr node = dev_handle->device->node;
  if (node->present && !kovsim::HasEndpoint(*node->device, endpoint)) return LIBUSB_ERROR_IO;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  // The starting value is the answer when the loop stops at the deadline, with no bytes received.
  kovsim::BulkResult result{LIBUSB_TRANSFER_TIMED_OUT, 0};
  if (kovsim::StrikesRequest(node)) {
    if (actual_length) *actual_length = 0;
    return node->present ? LIBUSB_ERROR_IO : LIBUSB_ERROR_NO_DEVICE;
  }
  for (;;) {
    if (!node->present) {
      result = {LIBUSB_TRANSFER_NO_DEVICE, 0};
      break;
    }
    if (!(endpoint & LIBUSB_ENDPOINT_IN)) {
      result = node->device->bulkOut(endpoint, data, length);
      break;
    }
    if (auto r = node->device->bulkIn(endpoint, data, length)) {
      result = *r;
      break;
    }
    // Tested after the attempt, so even the shortest time-out asks the device once.
    if (timeout != 0 && std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (actual_length) *actual_length = result.length;
  return ErrorOfStatus(result.status);
}

// --- Asynchronous transfers ---

struct libusb_transfer* libusb_alloc_transfer(int iso_packets) {
  if (iso_packets < 0) return nullptr;
  const size_t size = kovsim::kHeaderSize + sizeof(libusb_transfer) +
                      static_cast<size_t>(iso_packets) * sizeof(libusb_iso_packet_descriptor);
  auto* raw = static_cast<unsigned char*>(::operator new(size, std::nothrow));
  if (!raw) return nullptr;
  std::memset(raw, 0, size);
  new (raw) kovsim::TransferHeader;
  auto* transfer = reinterpret_cast<libusb_transfer*>(raw + kovsim::kHeaderSize);
  transfer->num_iso_packets = iso_packets;
  return transfer;
}

void libusb_free_transfer(struct libusb_transfer* transfer) {
  if (!transfer) return;
  // The buffer must come from malloc when this flag is set, as libusb requires.
  if (transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER) std::free(transfer->buffer);
  kovsim::TransferHeader* header = kovsim::HeaderOf(transfer);
  header->~TransferHeader();
  ::operator delete(reinterpret_cast<unsigned char*>(header));
}

// Control and isochronous transfers are refused here; only bulk and interrupt ones reach
// Context::submit(), and both kinds are then handled alike.
int libusb_submit_transfer(struct libusb_transfer* transfer) {
  if (!transfer || !transfer->dev_handle) return LIBUSB_ERROR_INVALID_PARAM;
  if (transfer->type != LIBUSB_TRANSFER_TYPE_BULK && transfer->type != LIBUSB_TRANSFER_TYPE_INTERRUPT)
    return LIBUSB_ERROR_NOT_SUPPORTED;
  return transfer->dev_handle->device->context->submit(transfer);
}

int libusb_cancel_transfer(struct libusb_transfer* transfer) {
  if (!transfer || !transfer->dev_handle) return LIBUSB_ERROR_INVALID_PARAM;
  return transfer->dev_handle->device->context->cancel(transfer);
}

}  // extern "C"
