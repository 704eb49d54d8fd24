// The main form as Run shows it: the real TForm1 from its resource TFORM1,
// checked on its windows at the screen's resolution (96 or 144 pixels per
// inch, see the two CTest entries).
#include <gtest/gtest.h>

#include "test_app.h"
#include "tests/common/paths.h"

namespace {

// Design values scaled edge by edge to the screen: 6,4 75x25 and 0,31
// 284x132 in a 284x163 client area at 96 pixels per inch.
struct Layout {
  int dpi;
  RECT button;  // left, top, right, bottom in client coordinates
  RECT memo;
  SIZE client;
  int form_font;
  int memo_font;
};
// The second row is the first times 1.5, with halves rounded away from zero: the button's right
// edge 81 becomes 121.5 and then 122, the memo's top 31 becomes 46.5 and then 47, and the font
// height -11 becomes -16.5 and then -17. A negative height asks for the character height without
// the internal leading.
constexpr Layout kLayouts[] = {
    {96, {6, 4, 81, 29}, {0, 31, 284, 163}, {284, 163}, -11, -15},
    {144, {9, 6, 122, 44}, {0, 47, 426, 245}, {426, 245}, -17, -23},
};

const Layout& Expected() {
  for (const Layout& l : kLayouts) {
    if (l.dpi == ExpectedDpi()) return l;
  }
  // The failure is not fatal, so a row must still be returned; the calling test goes on with the
  // 96 values and is marked as failed either way.
  ADD_FAILURE() << "no layout for " << ExpectedDpi() << " pixels per inch";
  return kLayouts[0];
}

RECT ClientRectOf(HWND child) {
  RECT r;
  GetWindowRect(child, &r);
  // GetWindowRect gives screen coordinates, and a null source window means the screen. The count
  // of 2 treats the RECT as its two corner points, so both move into the parent's client area.
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

std::string Show(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
}

LOGFONTW FontOf(HWND window) {
  LOGFONTW lf = {};
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
  EXPECT_NE(font, nullptr);
  // A control that still uses the system font answers WM_GETFONT with null. The zeroed LOGFONTW is
  // then returned, after the failure above. The font belongs to the control and is not deleted
  // here.
  if (font != nullptr) GetObjectW(font, sizeof lf, &lf);
  return lf;
}

struct Found {
  HWND form;
  std::vector<HWND> others;
};

// Top-level windows of this program's module other than the form.
BOOL CALLBACK CollectOthers(HWND w, LPARAM p) {
  auto* f = reinterpret_cast<Found*>(p);
  // The instance handle tells this program's windows from those that system libraries create on
  // the same thread, such as input method windows, which do not count.
  if (w != f->form && reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(w, GWLP_HINSTANCE)) ==
                          GetModuleHandleW(nullptr)) {
    f->others.push_back(w);
  }
  // Returning FALSE would end the enumeration at this window.
  return TRUE;
}

// The tests share the one main form that the test environment created and showed, so a test that
// changes it has to put it back. The handles are read again before each test.
class MainForm : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with null
    // handles.
    ASSERT_NE(Form1, nullptr);
    form = Form1->Handle();
    button = Form1->Button1->Handle();
    memo = Form1->Memo1->Handle();
  }
  HWND form = nullptr, button = nullptr, memo = nullptr;
};

TEST_F(MainForm, ScreenHasTheResolutionOfThisRun) {
  HDC dc = GetDC(nullptr);
  // The first check is about the screen itself, the second about what the form believes. Both must
  // hold before the scaled numbers in the other tests mean anything.
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), ExpectedDpi());
  ReleaseDC(nullptr, dc);
  EXPECT_EQ(Form1->PixelsPerInch(), ExpectedDpi());
}

TEST_F(MainForm, GeometryIsTheDesignScaledToTheScreen) {
  const Layout& want = Expected();
  RECT client;
  GetClientRect(form, &client);
  EXPECT_EQ(client.right, want.client.cx);
  EXPECT_EQ(client.bottom, want.client.cy);
  EXPECT_EQ(Show(ClientRectOf(button)), Show(want.button)) << "button";
  EXPECT_EQ(Show(ClientRectOf(memo)), Show(want.memo)) << "memo";
}

TEST_F(MainForm, IsCentredOnThePrimaryScreenByItsOuterSize) {
  RECT r;
  GetWindowRect(form, &r);
  // Centring uses the outer size, frame and caption included: on a screen 1024 wide, a window 300
  // wide starts at (1024-300)/2 = 362. A form larger than the screen would get a negative result,
  // which the maximum stops at the edge of the virtual screen.
  const int w = r.right - r.left, h = r.bottom - r.top;
  EXPECT_EQ(r.left,
            std::max((GetSystemMetrics(SM_CXSCREEN) - w) / 2, GetSystemMetrics(SM_XVIRTUALSCREEN)));
  EXPECT_EQ(r.top,
            std::max((GetSystemMetrics(SM_CYSCREEN) - h) / 2, GetSystemMetrics(SM_YVIRTUALSCREEN)));
  EXPECT_NE(r.left, 510) << "the stored Left must not decide the first position";
}

TEST_F(MainForm, WindowsHaveTheStylesTheUserSees) {
  EXPECT_EQ(ClassOf(form), L"TForm1");
  const LONG_PTR fs = GetWindowLongPtrW(form, GWL_STYLE);
  for (LONG_PTR bit :
       {WS_CAPTION, WS_SYSMENU, WS_THICKFRAME, WS_MINIMIZEBOX, WS_MAXIMIZEBOX, WS_VISIBLE}) {
    // Compared with the whole value, not with zero, because WS_CAPTION consists of two bits and
    // one of them alone would pass a non-zero test.
    EXPECT_EQ(fs & bit, bit) << std::hex << "form style " << fs << " lacks " << bit;
  }
  EXPECT_EQ(fs & (WS_CHILD | WS_POPUP | WS_MINIMIZE | WS_MAXIMIZE), 0) << std::hex << fs;
  // The main form owns the taskbar button: no owner, no hidden window.
  EXPECT_NE(GetWindowLongPtrW(form, GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
  EXPECT_EQ(GetWindow(form, GW_OWNER), nullptr);

  EXPECT_EQ(ClassOf(button), L"Button");
  const LONG_PTR bs = GetWindowLongPtrW(button, GWL_STYLE);
  // The button type is a number in the low bits, not a set of flags, so it has to be masked out
  // and compared as a whole.
  EXPECT_EQ(bs & BS_TYPEMASK, BS_PUSHBUTTON) << "neither default nor anything else";
  EXPECT_NE(bs & WS_TABSTOP, 0);

  EXPECT_EQ(ClassOf(memo), L"Edit");
  const LONG_PTR ms = GetWindowLongPtrW(memo, GWL_STYLE);
  EXPECT_NE(ms & ES_MULTILINE, 0);
  EXPECT_NE(ms & ES_WANTRETURN, 0);
  EXPECT_NE(ms & WS_VSCROLL, 0);
  EXPECT_NE(ms & WS_TABSTOP, 0);
  EXPECT_EQ(ms & (WS_HSCROLL | ES_AUTOHSCROLL), 0) << "lines wrap; no horizontal scroll bar";
  EXPECT_EQ(ms & (ES_READONLY | ES_NOHIDESEL | ES_CENTER | ES_RIGHT), 0) << std::hex << ms;
  EXPECT_EQ(GetWindowLongPtrW(memo, GWL_EXSTYLE) & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE),
            WS_EX_CLIENTEDGE);
  // LRESULT is signed and 64 bits wide in a 64-bit build; the cast keeps the 32 bits that hold the
  // limit.
  EXPECT_EQ(static_cast<UINT>(SendMessageW(memo, EM_GETLIMITTEXT, 0, 0)), 0xFFFFFFFFu)
      << "a new edit control's limit is 30000";
}

TEST_F(MainForm, NoOtherTopLevelWindowOfTheProgram) {
  Found found{form, {}};
  // The enumeration includes hidden windows. It also finds a form that another test left alive on
  // this thread, so tests have to destroy the forms they make.
  EnumThreadWindows(GetCurrentThreadId(), &CollectOthers, reinterpret_cast<LPARAM>(&found));
  for (HWND w : found.others) ADD_FAILURE() << "another window of class " << ClassOf(w);
  EXPECT_TRUE(found.others.empty());
}

TEST_F(MainForm, FontsAreTheDesignFontsScaled) {
  const Layout& want = Expected();
  LOGFONTW b = FontOf(button);
  EXPECT_STREQ(b.lfFaceName, L"Tahoma");
  EXPECT_EQ(b.lfHeight, want.form_font);
  EXPECT_EQ(b.lfCharSet, DEFAULT_CHARSET);
  EXPECT_EQ(b.lfWeight, FW_NORMAL);
  EXPECT_FALSE(b.lfItalic || b.lfUnderline || b.lfStrikeOut);
  LOGFONTW m = FontOf(memo);
  EXPECT_STREQ(m.lfFaceName, L"Courier New");
  EXPECT_EQ(m.lfHeight, want.memo_font);
  EXPECT_EQ(m.lfCharSet, DEFAULT_CHARSET);
  EXPECT_EQ(m.lfWeight, FW_NORMAL);
  EXPECT_EQ(Form1->Font().Height(), want.form_font);
}

TEST_F(MainForm, TextsAreTheDesignTexts) {
  EXPECT_EQ(WindowText(form), L"Form1");
  EXPECT_EQ(WindowText(button), L"Button1");
  // The text ends in a line break, yet the list below counts one line. The check relies on no
  // other test writing to the main form's memo.
  EXPECT_EQ(WindowText(memo), L"Memo1\r\n");
  EXPECT_EQ(Form1->Memo1->Lines->Count(), 1);
  EXPECT_STREQ(Form1->Memo1->Lines->Strings(0).c_str(), L"Memo1");
}

TEST_F(MainForm, BackgroundIsButtonFace) {
  // RDW_UPDATENOW paints before the call returns, so the pixel read below does not depend on a
  // paint message still waiting.
  RedrawWindow(form, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  RECT b = ClientRectOf(button);
  HDC dc = GetDC(form);
  // The point must miss both controls. At 96 it is (101,9), right of the button and above the
  // memo's top at 31; at 144 it is (142,11), above 47.
  COLORREF beside_button = GetPixel(dc, b.right + 20, b.top + 5);
  ReleaseDC(form, dc);
  EXPECT_EQ(beside_button, GetSysColor(COLOR_BTNFACE));
}

TEST_F(MainForm, HasMainIconBigAndSmall) {
  struct {
    WPARAM which;
    int size;
  } const kinds[] = {{ICON_BIG, GetSystemMetrics(SM_CXICON)},
                     {ICON_SMALL, GetSystemMetrics(SM_CXSMICON)}};
  for (const auto& kind : kinds) {
    HICON icon = reinterpret_cast<HICON>(SendMessageW(form, WM_GETICON, kind.which, 0));
    ASSERT_NE(icon, nullptr) << "WM_GETICON " << kind.which;
    ICONINFO info = {};
    // GetIconInfo creates new bitmaps for the caller, which is why four of them are deleted at the
    // end of the loop body.
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bm = {};
    GetObjectW(info.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, kind.size);
    EXPECT_EQ(bm.bmBitsPixel, 32) << "the 32-bit image of MAINICON";
    // The same pixels as MAINICON's image of that size.
    HICON own = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON, kind.size, kind.size, 0));
    ICONINFO own_info = {};
    ASSERT_TRUE(GetIconInfo(own, &own_info));
    // Four bytes a pixel, so 32x32 takes 4096 bytes. Rows of 32-bit pixels need no padding, so the
    // two buffers can be compared directly.
    std::vector<unsigned char> a(kind.size * kind.size * 4), b(a.size());
    GetBitmapBits(info.hbmColor, static_cast<LONG>(a.size()), a.data());
    GetBitmapBits(own_info.hbmColor, static_cast<LONG>(b.size()), b.data());
    EXPECT_EQ(a, b);
    for (HBITMAP h : {info.hbmColor, info.hbmMask, own_info.hbmColor, own_info.hbmMask}) {
      DeleteObject(h);
    }
    // Loaded without LR_SHARED, so this copy has to be destroyed here. The icon from WM_GETICON
    // stays with the window.
    DestroyIcon(own);
  }
}

TEST_F(MainForm, ControlsAreCommonControlsVersion6) {
  // The manifest's dependency: the button's window procedure is in the
  // comctl32 of the side-by-side common-controls 6.0 assembly, not in user32
  // or the system folder's comctl32.
  auto proc = reinterpret_cast<LPCWSTR>(GetClassLongPtrW(button, GCLP_WNDPROC));
  HMODULE module = nullptr;
  // With the FROM_ADDRESS flag the name argument is an address inside the module, hence the cast
  // of the window procedure. UNCHANGED_REFCOUNT means there is nothing to free afterwards.
  ASSERT_TRUE(GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, proc,
      &module));
  std::wstring p = common::ModulePath(module);
  // The search below is case-sensitive while Windows paths are not, so the path is put in lower
  // case first.
  CharLowerBuffW(&p[0], static_cast<DWORD>(p.size()));
  EXPECT_NE(p.find(L"\\comctl32.dll"), std::wstring::npos) << p;
  EXPECT_NE(p.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6.0."), std::wstring::npos)
      << p;
}

TEST_F(MainForm, TabOrderIsButtonThenMemoAndFocusStartsOnTheButton) {
  // The focus was recorded at the first show, because later tests may move it.
  EXPECT_EQ(FocusAfterFirstShow(), button);
  // Windows' own view of the order.
  EXPECT_EQ(GetWindow(form, GW_CHILD), button);
  EXPECT_EQ(GetNextDlgTabItem(form, button, FALSE), memo);
  // After the last control the order wraps round to the first.
  EXPECT_EQ(GetNextDlgTabItem(form, memo, FALSE), button);
  EXPECT_EQ(Form1->Button1->TabOrder(), 0);
  EXPECT_EQ(Form1->Memo1->TabOrder(), 1);
}

TEST_F(MainForm, MemoStaysAtTheBottomAcrossTheWidthOnResize) {
  const Layout& want = Expected();
  const int memo_height = want.memo.bottom - want.memo.top;
  RECT window, client;
  GetWindowRect(form, &window);
  GetClientRect(form, &client);
  // SetWindowPos takes the outer size, so the frame's share is measured once and added to each
  // client size wanted below.
  const int fw = (window.right - window.left) - client.right;
  const int fh = (window.bottom - window.top) - client.bottom;
  // The design size comes last, which returns the shared form to the size the other tests expect.
  for (SIZE size : {SIZE{500, 400}, SIZE{250, 150}, SIZE{want.client.cx, want.client.cy}}) {
    SetWindowPos(form, nullptr, 0, 0, size.cx + fw, size.cy + fh,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Pump(50);
    GetClientRect(form, &client);
    // Fatal, because the rectangles below are worked out from this client size and would mean
    // nothing if Windows had given another one.
    ASSERT_EQ(client.right, size.cx);
    ASSERT_EQ(client.bottom, size.cy);
    // The memo keeps its height and only its top moves: at 96, a client height of 400 gives
    // 400-132 = 268. At 144 the memo is 198 high, so a client height of 150 gives a top of -48; it
    // is not shrunk to fit.
    RECT expect = {0, size.cy - memo_height, size.cx, size.cy};
    EXPECT_EQ(Show(ClientRectOf(memo)), Show(expect)) << size.cx << "x" << size.cy;
    EXPECT_EQ(Show(ClientRectOf(button)), Show(want.button)) << "the button stays put";
  }
}

}  // namespace
