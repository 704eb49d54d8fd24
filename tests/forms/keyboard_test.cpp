// Keys on a TForm1 of its own, as a user presses them: Tab moves the focus,
// Space and Enter press the focused button, Escape does nothing (the button is
// no cancel button), and in the memo Enter breaks the line.
#include <gtest/gtest.h>

#include <memory>

#include "test_app.h"

namespace {

class Keyboard : public testing::Test {
 protected:
  void SetUp() override {
    form.reset(TForm::Create<TForm1>(Application));
    form->Button1->OnClick = [this](TObject* sender) {
      EXPECT_EQ(sender, form->Button1);
      ++clicks;
    };
    form->Show();
    ASSERT_TRUE(BringToFront(form.get())) << "the form did not come to the front";
    button = form->Button1->Handle();
    memo = form->Memo1->Handle();
  }

  bool FocusIs(HWND window) {
    return PumpUntil([window] { return GetFocus() == window; }, 2000);
  }

  std::unique_ptr<TForm1> form;
  int clicks = 0;
  HWND button = nullptr, memo = nullptr;
};

TEST_F(Keyboard, TabMovesTheFocusInTabOrder) {
  ASSERT_TRUE(FocusIs(button)) << "a form shown first focuses its first control";
  PressKey(VK_TAB);
  EXPECT_TRUE(FocusIs(memo));
  PressKey(VK_TAB);
  EXPECT_TRUE(FocusIs(button));
  PressKey(VK_TAB, true);
  EXPECT_TRUE(FocusIs(memo));
  PressKey(VK_TAB, true);
  EXPECT_TRUE(FocusIs(button));
  EXPECT_EQ(WindowText(memo), L"Memo1\r\n") << "Tab went into the memo's text";
}

TEST_F(Keyboard, SpaceAndEnterPressTheFocusedButtonEscapeDoesNot) {
  ASSERT_TRUE(FocusIs(button));
  PressKey(VK_SPACE);
  EXPECT_TRUE(PumpUntil([this] { return clicks == 1; }, 2000)) << clicks;
  PressKey(VK_RETURN);
  EXPECT_TRUE(PumpUntil([this] { return clicks == 2; }, 2000)) << clicks;
  PressKey(VK_ESCAPE);
  Pump(200);
  EXPECT_EQ(clicks, 2);
  EXPECT_TRUE(form->Visible()) << "Escape closed the form";
}

TEST_F(Keyboard, EnterInTheMemoBreaksTheLineAndPressesNothing) {
  form->Memo1->SetFocus();
  ASSERT_TRUE(FocusIs(memo));
  SendMessageW(memo, EM_SETSEL, 5, 5);  // after "Memo1"
  PressKey(VK_RETURN);
  PressKey('X');
  PressKey(VK_ESCAPE);
  Pump(100);
  EXPECT_EQ(WindowText(memo), L"Memo1\r\nx\r\n");
  EXPECT_EQ(form->Memo1->Lines->Count(), 2);
  EXPECT_EQ(clicks, 0);
  EXPECT_TRUE(form->Visible()) << "Escape in the memo closed the form";
}

}  // namespace
