// The simulated TavoB cameras.
#include "kovsim/families.h"

namespace kovsim {

// Not simulated yet: the family's product ids get the common firmware only.
std::shared_ptr<SimCamera> MakeTavoBCamera(uint16_t, Identity&) { return nullptr; }

}  // namespace kovsim
