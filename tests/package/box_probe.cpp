// Prints the message boxes open on the desktop, one line each: the caption,
// a tab, and the box's text. A box belongs to the program that shows it, so
// this reads it from outside as a tester's tools would.
//
//   box_probe <timeout-ms>   wait until a box is open, then print them all
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/text.h"
#include "tests/common/window_text.h"

namespace {

// The system's class of dialog boxes, which message boxes are.
constexpr wchar_t kDialogClass[] = L"#32770";

std::vector<HWND> OpenBoxes() {
  std::vector<HWND> boxes;
  HWND box = nullptr;
  while ((box = FindWindowExW(nullptr, box, kDialogClass, nullptr)) != nullptr) {
    if (IsWindowVisible(box)) boxes.push_back(box);
  }
  return boxes;
}

// The box's text is the static control that is not its icon.
std::wstring BoxText(HWND box) {
  std::wstring text;
  HWND child = nullptr;
  while ((child = FindWindowExW(box, child, L"Static", nullptr)) != nullptr) {
    const std::wstring part = common::TextFromOutside(child).value_or(L"");
    if (!part.empty()) text += part;
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc != 2) {
    std::fprintf(stderr, "usage: box_probe <timeout-ms>\n");
    return 2;
  }
  const DWORD timeout_ms = std::strtoul(argv[1], nullptr, 10);
  const DWORD start = GetTickCount();
  std::vector<HWND> boxes;
  while ((boxes = OpenBoxes()).empty()) {
    if (GetTickCount() - start > timeout_ms) {
      std::fprintf(stderr, "box_probe: no box within %lu ms\n", timeout_ms);
      return 1;
    }
    Sleep(50);
  }
  for (HWND box : boxes) {
    const std::string line = common::Utf8(common::TextFromOutside(box).value_or(L"")) + "\t" +
                             common::Utf8(BoxText(box)) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return 0;
}
