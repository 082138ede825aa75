// Hot-plug notification: a libusb context and thread of its own, filtered by the
// model table, one application callback per burst of events.
#pragma once

#include "kovalinder.h"

namespace kov::api {

// Kovalinder_HotPlug: starts with a callback, stops with null.
void HotPlug(KovalinderHotplugCallback callback, void* ctx);

// Stops the thread and releases the context; called by the exit teardown. Safe when
// off, and when called from the hot-plug thread itself (then the thread ends after
// its callback returns).
void StopHotplug() noexcept;

}  // namespace kov::api
