// The memo's line list: the count ignores the empty position after a final
// line break, the text puts CR LF after every line, and an added line is a
// line of its own. The same rules hold before the memo has a window and on
// the real edit control.
#include <gtest/gtest.h>

#include <memory>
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
