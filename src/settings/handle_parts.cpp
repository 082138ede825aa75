#include "settings/handle_parts.h"

#include "device/base_impl.h"

namespace kov::settings {

HandleParts::HandleParts(device::BaseImpl& h) : handle(h), pl(*h.pl()), cam(*h.cam()), model(h.model()), cfg(h.cfg()) {}

}  // namespace kov::settings
