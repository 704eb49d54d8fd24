#include "runtime/messages.h"

#include <windows.h>

// The image the linker builds this object into; its string table is ours.
extern "C" IMAGE_DOS_HEADER __ImageBase;

UnicodeString LoadRuntimeString(unsigned id) {
  // With a zero-length buffer LoadStringW hands back a pointer into the
  // mapped resource itself, so no text is ever cut short.
  const wchar_t* text = nullptr;
  int length = LoadStringW(reinterpret_cast<HINSTANCE>(&__ImageBase), id,
                           reinterpret_cast<wchar_t*>(&text), 0);
  if (length <= 0 || text == nullptr) return UnicodeString();
  return UnicodeString(text, length);
}

namespace {

// Built ahead of every static object of default priority, so that the texts
// are there before the application object or anything else that may fault.
struct StartupTexts {
  StartupTexts() {
    t.divByZero = LoadRuntimeString(messages::kDivByZero);
    t.rangeError = LoadRuntimeString(messages::kRangeError);
    t.intOverflow = LoadRuntimeString(messages::kIntOverflow);
    t.invalidOp = LoadRuntimeString(messages::kInvalidOp);
    t.zeroDivide = LoadRuntimeString(messages::kZeroDivide);
    t.overflow = LoadRuntimeString(messages::kOverflow);
    t.underflow = LoadRuntimeString(messages::kUnderflow);
    t.privilege = LoadRuntimeString(messages::kPrivilege);
    t.stackOverflow = LoadRuntimeString(messages::kStackOverflow);
    t.controlC = LoadRuntimeString(messages::kControlC);
  }
  RuntimeTexts t;
};

StartupTexts startup_texts __attribute__((init_priority(200)));

}  // namespace

const RuntimeTexts& RuntimeMessages() noexcept { return startup_texts.t; }
