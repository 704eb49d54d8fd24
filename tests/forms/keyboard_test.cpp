// Keys on a TForm1 of its own, as a user presses them: Tab moves the focus,
// Space and Enter press the focused button, Escape does nothing (the button is
// no cancel button), and in the memo Enter breaks the line. A control class
// of the test's own gets its keys and its focus the same way.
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

// A control class the framework has never heard of: it registers itself and
// takes the keys and the focus through the same hooks as the button, with no
// line of the form or the application changed for it.
class TKnob : public TWinControl {
 public:
  explicit TKnob(TComponent* owner) : TWinControl(owner) {
    SetClassType(Class);
    SetBounds(8, 8, 40, 20);
  }
  static const TClassInfo Class;
  std::wstring keys;

  bool HandleDialogKey(WPARAM key) override {
    if (key != VK_ESCAPE && key != VK_RETURN) return false;
    keys += key == VK_ESCAPE ? L"Esc " : L"Enter ";
    return true;
  }

 protected:
  void CreateParams(TCreateParams& params) override {
    TWinControl::CreateParams(params);
    params.WindowClass = L"Button";
  }
};
const TPropertyInfo kKnobProperties[] = {
    {L"Tag", [](TComponent&, const TStreamValue&, const TReadContext&) {}}};
REGISTER_COMPONENT_CLASS(TKnob, TWinControl, kKnobProperties, false);

TEST_F(Keyboard, ANewControlClassRegistersItselfAndTakesKeysAndFocus) {
  const TClassInfo* info = FindComponentClass(L"TKnob");
  ASSERT_EQ(info, &TKnob::Class) << "the class did not register itself";
  EXPECT_STREQ(info->Name, L"TKnob");
  TKnob* knob = static_cast<TKnob*>(info->Create(form.get()));
  knob->SetParent(form.get());
  knob->SetFocus();
  ASSERT_TRUE(FocusIs(knob->Handle()));
  EXPECT_EQ(form->ActiveControl(), knob) << "the form was not told of the focus";

  PressKey(VK_ESCAPE);
  PressKey(VK_RETURN);
  PressKey(VK_SPACE);
  EXPECT_TRUE(PumpUntil([knob] { return knob->keys == L"Esc Enter "; }, 2000))
      << "the keys the knob got: " << std::string(knob->keys.begin(), knob->keys.end());
  EXPECT_EQ(clicks, 0) << "a key reached the button";

  delete knob;
  EXPECT_EQ(form->ActiveControl(), nullptr) << "the form still holds a destroyed control";
}

}  // namespace
