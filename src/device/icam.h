// The camera interface that the exports call on a handle. The handle object
// implements it; this declaration grows with the operations that the exports reach.
#pragma once

#include "base/status.h"
#include "kovalinder.h"

namespace kov {

class ICam {
 public:
  // Numeric options and named features.
  virtual Status put_Option(unsigned code, int value) = 0;
  virtual Status get_Option(unsigned code, int* value) = 0;
  virtual Status put_Int(const char* name, int value) = 0;
  virtual Status get_Int(const char* name, int* value) = 0;
  virtual Status put_Str(const char* name, const char* value) = 0;
  virtual Status get_Str(const char* name, char* value) = 0;
  virtual Status get_StrPtr(const char* name, const char** value) = 0;
  // Named values carried by pointer: set_Name(key, data, length), query_Name(key, buffer, length).
  virtual Status set_Name(const char* key, const void* data, int length) = 0;
  virtual Status query_Name(const char* key, void* buffer, int length) = 0;

 protected:
  ~ICam() = default;  // handles are destroyed by Kovalinder_Close, never through this interface
};

inline ICam* AsCam(KovalinderHandle h) { return reinterpret_cast<ICam*>(h); }
inline KovalinderHandle AsHandle(ICam* cam) { return reinterpret_cast<KovalinderHandle>(cam); }

}  // namespace kov
