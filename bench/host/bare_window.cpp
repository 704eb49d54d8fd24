// The least program that shows the same window as Ostrevan: one top-level
// window of the same outer size with a button and a multi-line edit, built
// with plain Win32 calls. Start-up of Ostrevan is measured against this.
#include <windows.h>
// clang-format off
#include <commctrl.h>
// clang-format on

namespace {

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) {
    // The default handling of WM_CLOSE destroys the window, which leads here; without the quit
    // message the loop in wWinMain would go on waiting with no window left.
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int show) {
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);

  WNDCLASSW cls{};
  cls.lpfnWndProc = WindowProc;
  cls.hInstance = instance;
  cls.hIcon = LoadIconW(instance, L"MAINICON");
  cls.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  cls.lpszClassName = L"BareForm";
  RegisterClassW(&cls);

  // The 284 by 163 rectangle is the client area. The call grows it by caption and borders, so left
  // and top go negative and the size has to be taken as differences. The memo starts at 31 and is
  // 132 high, 31 + 132 = 163, so it ends at the client area's lower edge.
  RECT frame{0, 0, 284, 163};
  AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
  HWND form = CreateWindowExW(WS_EX_APPWINDOW, L"BareForm", L"Form1", WS_OVERLAPPEDWINDOW,
                              CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                              frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
  HFONT tahoma =
      CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
  HFONT courier =
      CreateFontW(-15, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Courier New");
  HWND button = CreateWindowExW(0, L"BUTTON", L"Button1", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 6, 4,
                                75, 25, form, nullptr, instance, nullptr);
  HWND memo = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"Memo1\r\n",
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE |
                                  ES_AUTOVSCROLL | ES_WANTRETURN,
                              0, 31, 284, 132, form, nullptr, instance, nullptr);
  SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(tahoma), FALSE);
  SendMessageW(memo, WM_SETFONT, reinterpret_cast<WPARAM>(courier), FALSE);
  ShowWindow(form, show);
  UpdateWindow(form);

  MSG msg;
  // GetMessageW gives 0 for WM_QUIT and -1 for an error, so only a positive result goes on.
  // IsDialogMessageW moves the focus between the WS_TABSTOP children on Tab; a message it has
  // handled must not be dispatched again.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (!IsDialogMessageW(form, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  DeleteObject(tahoma);
  DeleteObject(courier);
  return 0;
}
