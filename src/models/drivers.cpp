/*
 * Asks each driver family in turn for a model code's factory and returns the first that is not
 * null.
 */
#include "models/drivers.h"

namespace kov::models {

CameraFactory FactoryFor(std::string_view modelCode) {
  for (CameraFactory (*family)(std::string_view) :
       {TavoAFactory, TavoBFactory, TavoDFactory, TavoEFactory, MiroAFactory, MiroBFactory, SefaAFactory})
    if (CameraFactory f = family(modelCode)) return f;
  return nullptr;
}

}  // namespace kov::models
