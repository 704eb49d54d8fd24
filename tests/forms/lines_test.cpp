// The memo's line list: the count ignores the empty position after a final
// line break, the text puts CR LF after every line, and an added line is a
// line of its own. The same rules hold before the memo has a window and on
// the real edit control, where lines the control wraps stay one line of the
// list and the count follows changes the list did not make.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "test_app.h"

namespace {

struct Case {
  const wchar_t* stored;
  std::vector<const wchar_t*> lines;
};
const Case kCases[] = {
    {L"", {}},
    {L"Memo1\r\n", {L"Memo1"}},
    {L"a\r\nb", {L"a", L"b"}},
    {L"a\r\nb\r\n", {L"a", L"b"}},
    {L"\r\n", {L""}},
    {L"a\r\n\r\n", {L"a", L""}},
    {L"\r\n\r\nz", {L"", L"", L"z"}},
    {L"a\nb\rc", {L"a", L"b", L"c"}},
    {L"ゼロによる除算\r\nゼロによる除算\r\n", {L"ゼロによる除算", L"ゼロによる除算"}},
};

// Wider than the memo at every resolution the tests run at, so the control
// shows it on several display lines.
const std::wstring kLong = std::wstring(40, L'x') + L" " + std::wstring(120, L'y');
// Spaces past the right edge at the very end of the text.
const std::wstring kTrailingSpaces = L"wrap" + std::wstring(300, L' ');

// Past the 16-bit size word of EM_GETLINE, on a memo that does not wrap.
const std::wstring kWide = std::wstring(65535, L'w');
const std::wstring kWider = std::wstring(65536, L'w');

// A text as a failure shows it: whole when short, else its length and both
// ends, so a line glued on at the end shows.
std::wstring Shown(const std::wstring& text) {
  if (text.size() <= 80) return text;
  return std::to_wstring(text.size()) + L" characters: \"" + text.substr(0, 20) + L"...\"" +
         text.substr(text.size() - 20) + L"\"";
}
std::wstring Shown(const UnicodeString& text) {
  return Shown(std::wstring(text.c_str(), static_cast<std::size_t>(text.Length())));
}

enum class Set { ByTheList, FromOutside };

struct AddCase {
  std::wstring stored, added, text;
  int count;
  Set set = Set::ByTheList;  // from outside: WM_SETTEXT, on the window only
  bool wraps = true;         // false: horizontal scroll bar, one display line a line
};
const AddCase kAddCases[] = {
    {L"", L"x", L"x\r\n", 1},
    {L"a\r\n", L"", L"a\r\n\r\n", 2},
    {L"typed", L"added", L"typed\r\nadded\r\n", 2},
    {L"x\r", L"\ny", L"x\r\ny\r\n", 2},
    {L"x\n", L"a\rb", L"x\na\rb\r\n", 3},
    {L"a\r\n\r\n", L"b\r\n", L"a\r\n\r\nb\r\n\r\n", 4},
    {kLong + L"\r\nb", L"c", kLong + L"\r\nb\r\nc\r\n", 3},
    {kLong, L"c", kLong + L"\r\nc\r\n", 2},
    {kTrailingSpaces, L"z", kTrailingSpaces + L"\r\nz\r\n", 2},
    // The text ends at its first NUL, as the window holds it.
    {std::wstring(L"a\0\r\nb\r\n", 7), L"c", L"a\r\nc\r\n", 2},
    {std::wstring(L"\0x", 2), L"c", L"c\r\n", 1},
    {kWide, L"c", kWide + L"\r\nc\r\n", 2, Set::FromOutside, false},
    {L"1\r\n" + kWider, L"c", L"1\r\n" + kWider + L"\r\nc\r\n", 3, Set::FromOutside, false},
    {kWider + L"\r\n", L"c", kWider + L"\r\nc\r\n", 2, Set::FromOutside, false},
};

class Lines : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    form.reset(TForm::Create<TForm1>(Application));
    if (GetParam()) form->Memo1->HandleNeeded();
    ASSERT_EQ(form->Memo1->HandleAllocated(), GetParam());
  }
  TStrings& lines() { return *form->Memo1->Lines; }
  std::unique_ptr<TForm1> form;
};

TEST_P(Lines, CountStringsAndTextFollowTheLineBreaks) {
  for (const Case& c : kCases) {
    lines().SetText(c.stored);
    SCOPED_TRACE(testing::Message() << "stored text \"" << c.stored << "\"");
    ASSERT_EQ(lines().Count(), static_cast<int>(c.lines.size()));
    std::wstring text;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_STREQ(lines()[static_cast<int>(i)].c_str(), c.lines[i]);
      text += std::wstring(c.lines[i]) + L"\r\n";
    }
    EXPECT_EQ(std::wstring(lines().Text().c_str()), text);
  }
}

TEST_P(Lines, AddAppendsTheLineAndALineBreak) {
  lines().Clear();
  EXPECT_EQ(lines().Count(), 0);
  EXPECT_STREQ(form->Memo1->Text().c_str(), L"");
  lines().Add(L"ゼロによる除算");
  lines().Add(L"");
  lines().Add(L"-2147483648");
  EXPECT_STREQ(form->Memo1->Text().c_str(), L"ゼロによる除算\r\n\r\n-2147483648\r\n");
  EXPECT_EQ(lines().Count(), 3);
  EXPECT_STREQ(lines()[1].c_str(), L"");
  if (GetParam()) {
    EXPECT_EQ(WindowText(form->Memo1->Handle()), L"ゼロによる除算\r\n\r\n-2147483648\r\n");
  }
}

TEST_P(Lines, AddAfterALastLineWithoutBreakStartsANewLine) {
  lines().SetText(L"typed");
  lines().Add(L"added");
  EXPECT_STREQ(form->Memo1->Text().c_str(), L"typed\r\nadded\r\n");
  EXPECT_EQ(lines().Count(), 2);
}

TEST_P(Lines, AddKeepsTheRulesAndTheCountInStep) {
  for (const AddCase& c : kAddCases) {
    SCOPED_TRACE(testing::Message()
                 << "stored \"" << c.stored.substr(0, 40) << "\" (" << c.stored.size()
                 << " characters), added \"" << c.added << "\"");
    std::unique_ptr<TForm1> own;
    TMemo* memo = form->Memo1;
    if (!c.wraps) {
      own.reset(TForm::Create<TForm1>(Application));
      memo = own->Memo1;
      memo->SetScrollBars(ssBoth);
      if (GetParam()) memo->HandleNeeded();
    }
    TStrings& list = *memo->Lines;
    if (c.set == Set::FromOutside && memo->HandleAllocated()) {
      SetWindowTextW(memo->Handle(), c.stored.c_str());
      ASSERT_EQ(GetWindowTextLengthW(memo->Handle()), static_cast<int>(c.stored.size()));
      if (!c.wraps) {
        // Every line break starts a display line, and nothing else does.
        const auto breaks = std::count(c.stored.begin(), c.stored.end(), L'\n');
        ASSERT_EQ(SendMessageW(memo->Handle(), EM_GETLINECOUNT, 0, 0), breaks + 1)
            << "the memo wraps";
      }
    } else {
      list.SetText(UnicodeString(c.stored.data(), static_cast<int>(c.stored.size())));
    }
    list.Add(c.added.c_str());
    EXPECT_EQ(Shown(memo->Text()), Shown(c.text));
    EXPECT_EQ(list.Count(), c.count);
    // Once more, now that the list knows the text's end.
    list.Add(L"q");
    EXPECT_EQ(Shown(memo->Text()), Shown(c.text + L"q\r\n"));
    EXPECT_EQ(list.Count(), c.count + 1);
    if (list.Count() > c.count) {
      EXPECT_STREQ(list[c.count].c_str(), L"q");
    }
  }
}

TEST_P(Lines, ALineWiderThanTheMemoIsOneLine) {
  lines().Clear();
  lines().Add(kLong.c_str());
  lines().Add(L"b");
  if (GetParam()) {
    const LRESULT shown = SendMessageW(form->Memo1->Handle(), EM_GETLINECOUNT, 0, 0);
    ASSERT_GT(shown, 3) << "the control did not wrap the long line";
  }
  EXPECT_EQ(lines().Count(), 2);
  EXPECT_EQ(std::wstring(lines()[0].c_str()), kLong);
  EXPECT_STREQ(lines()[1].c_str(), L"b");
}

// Typing, another program's WM_SETTEXT, a write into the control's own
// buffer and a length limit all change the text behind the list's back.
TEST(LinesOnTheWindow, TheCountFollowsChangesTheListDidNotMake) {
  std::unique_ptr<TForm1> form(TForm::Create<TForm1>(Application));
  TStrings& lines = *form->Memo1->Lines;
  HWND memo = form->Memo1->Handle();
  auto type = [memo](const wchar_t* keys) {
    const int end = GetWindowTextLengthW(memo);
    SendMessageW(memo, EM_SETSEL, end, end);
    for (const wchar_t* k = keys; *k; ++k) SendMessageW(memo, WM_CHAR, *k, 1);
  };

  lines.SetText(L"a\r\n");
  ASSERT_EQ(lines.Count(), 1);
  type(L"b");
  EXPECT_EQ(lines.Count(), 2);
  lines.Add(L"c");
  EXPECT_EQ(WindowText(memo), L"a\r\nb\r\nc\r\n");
  type(L"\r");
  EXPECT_EQ(lines.Count(), 4) << "Enter added an empty last line";
  type(L"\b\b");
  EXPECT_EQ(WindowText(memo), L"a\r\nb\r\nc");
  EXPECT_EQ(lines.Count(), 3);
  lines.Add(L"d");
  EXPECT_EQ(WindowText(memo), L"a\r\nb\r\nc\r\nd\r\n");

  SetWindowTextW(memo, L"1\r\n2\r\n3");
  EXPECT_EQ(lines.Count(), 3);
  lines.Add(L"4");
  EXPECT_EQ(WindowText(memo), L"1\r\n2\r\n3\r\n4\r\n");
  EXPECT_EQ(lines.Count(), 4);

  // Written straight into the control's own buffer: two lines become one
  // of the same length, and nothing tells the list.
  lines.SetText(L"a\r\nb\r\n");
  ASSERT_EQ(lines.Count(), 2);
  HLOCAL buffer = reinterpret_cast<HLOCAL>(SendMessageW(memo, EM_GETHANDLE, 0, 0));
  ASSERT_NE(buffer, nullptr);
  // The list learns the text again before the write comes.
  ASSERT_EQ(lines.Count(), 2);
  auto* chars = static_cast<wchar_t*>(LocalLock(buffer));
  ASSERT_NE(chars, nullptr);
  chars[1] = L'x';
  chars[2] = L'y';
  LocalUnlock(buffer);
  lines.Add(L"c");
  EXPECT_EQ(WindowText(memo), L"axyb\r\nc\r\n");
  EXPECT_EQ(lines.Count(), 2);
  lines.Add(L"d");
  EXPECT_EQ(lines.Count(), 3);
  ASSERT_EQ(WindowText(memo), L"axyb\r\nc\r\nd\r\n");

  // Written again after an Add, with nothing read in between: the last
  // line break becomes text, then one line becomes two. Neither the last
  // character nor the count the Add left may stand.
  auto write = [memo](std::size_t at, const wchar_t* text) {
    HLOCAL again = reinterpret_cast<HLOCAL>(SendMessageW(memo, EM_GETHANDLE, 0, 0));
    auto* buffer_chars = static_cast<wchar_t*>(LocalLock(again));
    if (buffer_chars == nullptr) return false;
    for (std::size_t i = 0; text[i]; ++i) buffer_chars[at + i] = text[i];
    LocalUnlock(again);
    return true;
  };
  ASSERT_TRUE(write(10, L"ef"));
  lines.Add(L"g");
  EXPECT_EQ(WindowText(memo), L"axyb\r\nc\r\ndef\r\ng\r\n");
  ASSERT_TRUE(write(1, L"\r\n"));
  EXPECT_EQ(WindowText(memo), L"a\r\nb\r\nc\r\ndef\r\ng\r\n");
  EXPECT_EQ(lines.Count(), 5);
}

// With the control's buffer handed out, a Count, a write into the buffer and
// a Count again, with nothing of the list's between: the second Count sees
// what the write made of the lines, not what the first one learnt.
TEST(LinesOnTheWindow, ACountAfterAWriteIntoTheHandedOutBufferSeesTheWrite) {
  const struct {
    const char* name;
    const wchar_t* stored;
    int before;
    std::size_t at;
    const wchar_t* written;
    const wchar_t* text;
    int after;
  } rows[] = {
      {"a character becomes LF", L"ab\r\ncd\r\n", 2, 5, L"\n", L"ab\r\nc\n\r\n", 3},
      {"a character becomes CR", L"abc", 1, 1, L"\r", L"a\rc", 2},
      {"two characters become CR LF", L"abcd", 1, 1, L"\r\n", L"a\r\nd", 2},
      {"a line break becomes text", L"a\r\nb\r\n", 2, 1, L"xy", L"axyb\r\n", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<TForm1> form(TForm::Create<TForm1>(Application));
    TStrings& lines = *form->Memo1->Lines;
    HWND memo = form->Memo1->Handle();
    lines.SetText(row.stored);
    HLOCAL buffer = reinterpret_cast<HLOCAL>(SendMessageW(memo, EM_GETHANDLE, 0, 0));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(lines.Count(), row.before) << "before the write";
    auto* chars = static_cast<wchar_t*>(LocalLock(buffer));
    ASSERT_NE(chars, nullptr);
    for (std::size_t i = 0; row.written[i] != L'\0'; ++i) chars[row.at + i] = row.written[i];
    LocalUnlock(buffer);
    EXPECT_EQ(lines.Count(), row.after) << "after the write";
    EXPECT_EQ(WindowText(memo), row.text) << "the write did not reach the window's text";
  }
}

// A length limit cuts an Add short; the list learns the text it left. On a
// memo whose buffer was never handed out, where the list trusts what it
// knows.
TEST(LinesOnTheWindow, TheCountFollowsAnAddThatALengthLimitCutShort) {
  std::unique_ptr<TForm1> form(TForm::Create<TForm1>(Application));
  TStrings& lines = *form->Memo1->Lines;
  HWND memo = form->Memo1->Handle();
  lines.SetText(L"a\r\n");
  ASSERT_EQ(lines.Count(), 1);
  SendMessageW(memo, EM_SETLIMITTEXT, 6, 0);
  lines.Add(L"b\r\nc\r\nd");
  EXPECT_EQ(WindowText(memo), L"a\r\nb\r\n");
  EXPECT_EQ(lines.Count(), 2);
  EXPECT_STREQ(lines[1].c_str(), L"b");
  lines.Add(L"e");
  EXPECT_EQ(WindowText(memo), L"a\r\nb\r\n") << "the limit let more in";
  EXPECT_EQ(lines.Count(), 2);
}

TEST_P(Lines, AnIndexOutsideTheListIsAnError) {
  lines().SetText(L"one\r\ntwo\r\n");
  for (int index : {-1, 2, 100}) {
    try {
      lines()[index];
      ADD_FAILURE() << "no error for index " << index;
    } catch (const EStringListError& e) {
      EXPECT_EQ(std::wstring(e.Message().c_str()),
                L"List index out of bounds (" + std::to_wstring(index) + L")");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Memo, Lines, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "OnTheWindow" : "BeforeTheWindow";
                         });

}  // namespace
