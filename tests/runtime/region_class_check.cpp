// Compiled, never run. A protected region for a class without a descriptor
// of its own would take every fault for its parent's: it must not compile.
// With WITH_DESCRIPTOR the same file uses only described classes and must
// compile, so a refusal cannot come from anything else in it.
#include "forms/form_stream.h"
#include "forms/line_list.h"
#include "runtime/region.h"

#ifdef WITH_DESCRIPTOR
EXCEPTION_CLASS(ECheckedError, Exception) {
 public:
  using Base::Base;
};
#else
class ECheckedError : public Exception {
 public:
  using Exception::Exception;
};
#endif

int __cdecl ReturnZero() { return 0; }

int UseRegions() {
  return CallInRegion<ECheckedError>(ReturnZero) + CallInRegion<EReadError>(ReturnZero) +
         CallInRegion<EStringListError>(ReturnZero);
}
