// The pipeline object's two instances, its names and its stop and delete.
#include "pipeline/pl_engine.h"

#include "base/log.h"
#include "pipeline/stripe_workers.h"

namespace kov::pipeline {

template class PLEngine<uint8_t>;
template class PLEngine<uint16_t>;

namespace {
constexpr const char* kOutputKindNames[] = {"rgb24", "rgb48", "rgb32", "gray8", "gray16", "rgb64"};
constexpr int kComponents[] = {3, 3, 4, 1, 1, 4};
}  // namespace

const char* OutputKindName(uint8_t kind) { return kind < std::size(kOutputKindNames) ? kOutputKindNames[kind] : "bad"; }

int ComponentsOf(uint8_t kind) { return kind < std::size(kComponents) ? kComponents[kind] : 3; }

template <class T>
void PL_InitLocks(PLEngine<T>& engine) {
  // The five recursive mutexes are members: they exist with the object and cannot fail.
  (void)engine;
}

template <class T>
void PL_Stop(PLEngine<T>* engine) {
  KOV_LOG(Debug, "%s", "PL_Stop");
  if (!engine) return;
  engine->interrupt.fetch_or(kInterruptStopped, std::memory_order_acq_rel);
  StopStripeWorkers(*engine);
  engine->running.store(false, std::memory_order_release);
}

template <class T>
void PL_Resume(PLEngine<T>* engine) {
  if (engine) engine->interrupt.fetch_and(static_cast<uint8_t>(~kInterruptStopped), std::memory_order_acq_rel);
}

template <class T>
void PL_Delete(std::shared_ptr<PLEngine<T>>& engine) {
  KOV_LOG(Debug, "%s", "PL_Delete");
  if (!engine) return;
  PL_Stop(engine.get());
  engine->PL_DefectClear();
  // The tables, maps, buffers and callback sets go with the object; frames still in
  // flight keep it alive through their own reference.
  engine.reset();
}

template void PL_InitLocks(PLEngine<uint8_t>&);
template void PL_InitLocks(PLEngine<uint16_t>&);
template void PL_Stop(PLEngine<uint8_t>*);
template void PL_Stop(PLEngine<uint16_t>*);
template void PL_Resume(PLEngine<uint8_t>*);
template void PL_Resume(PLEngine<uint16_t>*);
template void PL_Delete(std::shared_ptr<PLEngine<uint8_t>>&);
template void PL_Delete(std::shared_ptr<PLEngine<uint16_t>>&);

}  // namespace kov::pipeline
