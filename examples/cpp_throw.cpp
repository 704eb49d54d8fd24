// Throws a C++ exception out of TestFunc. Linked with -static, so that the
// library needs no run-time DLLs of the compiler (libstdc++-6.dll and
// libgcc); without it the load fails and the memo stays empty.
//
//   i686-w64-mingw32-g++ -O2 -shared -static -o cpp_throw.dll cpp_throw.cpp
//   x86_64-w64-mingw32-g++ -O2 -shared -static -o cpp_throw.dll cpp_throw.cpp
#include <stdexcept>

extern "C" __declspec(dllexport) int TestFunc() {
  throw std::runtime_error("thrown by cpp_throw.dll");
}
