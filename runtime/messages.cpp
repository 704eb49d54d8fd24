#include "runtime/messages.h"

#include <windows.h>

#include <iterator>

#include "runtime/startup_order.h"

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
class StartupTexts {
 public:
  StartupTexts() {
    for (std::size_t i = 0; i < std::size(kStartupEntries); ++i) {
      texts_[i] = LoadRuntimeString(kStartupEntries[i]);
    }
  }

  const UnicodeString& Find(unsigned id) const noexcept {
    for (std::size_t i = 0; i < std::size(kStartupEntries); ++i) {
      if (kStartupEntries[i] == id) return texts_[i];
    }
    return empty_;
  }

 private:
  UnicodeString texts_[std::size(kStartupEntries)];
  UnicodeString empty_;
};

StartupTexts startup_texts __attribute__((init_priority(startup_order::kStartupTexts)));

}  // namespace

const UnicodeString& StartupText(unsigned id) noexcept { return startup_texts.Find(id); }
