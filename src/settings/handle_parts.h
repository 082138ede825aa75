// The parts of one handle that the option setters and the stored settings work on,
// taken once from the handle for a call.
#pragma once

#include "base/model.h"

namespace kov {
class Implcfg;
}
namespace kov::transport {
class Cam;
}
namespace kov::pipeline {
class PlBase;
}
namespace kov::device {
class BaseImpl;
}

namespace kov::settings {

struct HandleParts {
  device::BaseImpl& handle;
  pipeline::PlBase& pl;
  transport::Cam& cam;
  const Model& model;
  Implcfg* cfg;

  explicit HandleParts(device::BaseImpl& h);
};

}  // namespace kov::settings
