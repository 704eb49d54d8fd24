/*
 * Turns a Windows "Button" window into a component with one press event: the BN_CLICKED
 * notification and the Enter key both end in Click, which does nothing while no OnClick handler is
 * set.
 */
#include "forms/button.h"

#include "forms/published.h"

namespace {

const TPropertyInfo kProperties[] = {
    Property<&TButton::SetCaption>(L"Caption"),
    Property<&TButton::OnClick, BoundMethod>(L"OnClick"),
};

}  // namespace

REGISTER_COMPONENT_CLASS(TButton, TWinControl, kProperties, false);

TButton::TButton(TComponent* owner) : TWinControl(owner) {
  SetClassType(Class);
  SetBounds(0, 0, 75, 25);
}

void TButton::Click() {
  if (OnClick) OnClick(this);
}

bool TButton::HandleDialogKey(WPARAM key) {
  if (key != VK_RETURN) return false;
  Click();
  return true;
}

void TButton::CreateParams(TCreateParams& params) {
  // The base assigns Style outright, so it has to run before BS_PUSHBUTTON is added.
  TWinControl::CreateParams(params);
  params.WindowClass = L"Button";
  params.Style |= BS_PUSHBUTTON;
}

void TButton::CommandNotify(WORD code) {
  if (code == BN_CLICKED) Click();
}
