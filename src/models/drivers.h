// The camera drivers of this build, found by a model's class code. Each family
// answers for its own codes and nothing else; the model table asks them in turn.
#pragma once

#include <string_view>

#include "device/factory.h"

namespace kov::models {

// The factory of a model code, or null when no driver of this build serves it.
CameraFactory FactoryFor(std::string_view modelCode);

// One per family, each defined in the family's own driver files: the factory of one
// of the family's model codes, null for any other code.
CameraFactory TavoAFactory(std::string_view modelCode);
CameraFactory TavoBFactory(std::string_view modelCode);
CameraFactory TavoDFactory(std::string_view modelCode);
CameraFactory TavoEFactory(std::string_view modelCode);
CameraFactory MiroAFactory(std::string_view modelCode);
CameraFactory MiroBFactory(std::string_view modelCode);
CameraFactory SefaAFactory(std::string_view modelCode);

}  // namespace kov::models
