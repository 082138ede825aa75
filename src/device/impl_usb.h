// The concrete handle of a model: the handle object over a camera unit, one
// allocation for the handle, the device and the pipeline front.
//
// `Unit` is the device class of a model. It must:
//   - derive from transport::Cam (through CUsb for USB models) and from
//     pipeline::PlBase (through PlUsb), both reachable without ambiguity;
//   - be constructible as Unit(const char* id, Implcfg* cfg, const Model* model);
//   - offer Status StartSensor() (the pipeline front's first start step and the
//     model's sensor start sequence) and Status StopSensor() (its stream-stop requests);
//   - optionally offer Status SwitchStill(uint32_t resolution, bool enter, bool raw) and
//     int GrabStillFrame(FrontBuffer&, uint8_t* output, uint8_t* second,
//     const device::StillRequest&, const std::atomic<bool>* running).
//
// Destruction runs the unit first (its pipeline front, then its device), then BaseImpl,
// which is the order of the bases below.
#pragma once

#include <memory>
#include <new>
#include <type_traits>

#include "base/log.h"
#include "device/base_impl.h"
#include "pipeline/pl_base.h"
#include "store/implcfg.h"
#include "transport/cam.h"
#include "transport/cusb.h"

namespace kov::device {

template <class Unit>
class ImplUsb final : public BaseImpl, public Unit {
 public:
  ImplUsb(const char* id, Implcfg* cfg, const Model& model) : BaseImpl(&model, cfg), Unit(id, cfg, &model) {
    transport::CUsb* usb = nullptr;
    if constexpr (std::is_base_of_v<transport::CUsb, Unit>) usb = static_cast<transport::CUsb*>(this);
    connect(static_cast<transport::Cam*>(this), usb, static_cast<pipeline::PlBase*>(this));
  }

  Status StartCamera() override { return Unit::StartSensor(); }
  Status StopStream() override { return Unit::StopSensor(); }
  Status SwitchStillRes(uint32_t resolution, bool enter, bool raw) override {
    if constexpr (requires(Unit & u) { u.SwitchStill(resolution, enter, raw); })
      return Unit::SwitchStill(resolution, enter, raw);
    else
      return kOk;
  }
  bool SwitchesStillRes() const override {
    return requires(Unit & u) { u.SwitchStill(uint32_t{}, bool{}, bool{}); };
  }
  int StillGrabFrame(pipeline::FrontBuffer& front, uint8_t* output, uint8_t* second, const StillRequest& request,
                     const std::atomic<bool>* running) override {
    if constexpr (requires(Unit & u) { u.GrabStillFrame(front, output, second, request, running); })
      return Unit::GrabStillFrame(front, output, second, request, running);
    return BaseImpl::StillGrabFrame(front, output, second, request, running);
  }

 protected:
  void destroy() override { delete this; }
};

// The factory of a model row: builds the handle, runs the first open and returns the
// handle even when the device could not be opened (the open status tells later calls).
// Only an object that cannot be built answers null; the store is released then.
template <class Unit>
ICam* NewUsb(const char* id, Implcfg* cfg, const Model& model) {
  // The memory first: while there is none, nothing has taken the store over yet.
  std::allocator<ImplUsb<Unit>> memory;
  ImplUsb<Unit>* h = nullptr;
  try {
    h = memory.allocate(1);
  } catch (const std::bad_alloc&) {
    delete cfg;
    return nullptr;
  }
  try {
    h = new (h) ImplUsb<Unit>(id, cfg, model);
  } catch (...) {
    memory.deallocate(h, 1);
    return nullptr;  // the handle's store was taken over by the part that was built
  }
  try {
    h->FirstOpen();
  } catch (const std::bad_alloc&) {
    // An open that ran out of memory leaves a handle that nothing can use: it goes,
    // with nothing saved over the stored settings.
    KOV_LOG(Error, "%s: oom", "new_usb");
    h->storeReadable = false;
    delete h;
    return nullptr;
  }
  KOV_LOG(Debug, "%s: h = %p", "new_usb", static_cast<void*>(static_cast<ICam*>(h)));
  return static_cast<ICam*>(h);
}

}  // namespace kov::device
