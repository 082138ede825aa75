// The simulated camera families, one maker per family: each builds the camera of
// one of its product ids and answers null for any other.
#pragma once

#include <cstdint>
#include <memory>

#include "kovsim/camera.h"

namespace kovsim {

std::shared_ptr<SimCamera> MakeTavoACamera(uint16_t productId, Identity& identity);
std::shared_ptr<SimCamera> MakeTavoBCamera(uint16_t productId, Identity& identity);
std::shared_ptr<SimCamera> MakeTavoDCamera(uint16_t productId, Identity& identity);
std::shared_ptr<SimCamera> MakeTavoECamera(uint16_t productId, Identity& identity);
std::shared_ptr<SimCamera> MakeMiroACamera(uint16_t productId, Identity& identity);
std::shared_ptr<SimCamera> MakeMiroBCamera(uint16_t productId, Identity& identity);
std::shared_ptr<SimCamera> MakeSefaACamera(uint16_t productId, Identity& identity);

}  // namespace kovsim
