// The TavoB family's model codes and the driver class of each.
#include "models/drivers.h"

namespace kov::models {

// No driver of the family is in this build yet.
CameraFactory TavoBFactory(std::string_view) { return nullptr; }

}  // namespace kov::models
