#include "runtime/messages.h"

#include <windows.h>

#include <iterator>

#include "runtime/fault_table.h"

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
// One slot per entry, however many codes share it.
class StartupTexts {
 public:
  StartupTexts() {
    for (const FaultRow& row : kFaultTable) {
      if (row.text != FaultText::kStartup || Find(row.message) != nullptr) continue;
      slots_[count_].id = row.message;
      slots_[count_].text = LoadRuntimeString(row.message);
      ++count_;
    }
  }

  const UnicodeString* Find(unsigned id) const noexcept {
    for (std::size_t i = 0; i < count_; ++i) {
      if (slots_[i].id == id) return &slots_[i].text;
    }
    return nullptr;
  }

  const UnicodeString& Empty() const noexcept { return empty_; }

 private:
  struct Slot {
    unsigned id = 0;
    UnicodeString text;
  };
  Slot slots_[std::size(kFaultTable)];
  std::size_t count_ = 0;
  UnicodeString empty_;
};

StartupTexts startup_texts __attribute__((init_priority(200)));

}  // namespace

const UnicodeString& StartupText(unsigned id) noexcept {
  const UnicodeString* text = startup_texts.Find(id);
  return text != nullptr ? *text : startup_texts.Empty();
}
