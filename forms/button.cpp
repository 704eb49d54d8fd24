#include "forms/button.h"

namespace {

TButton& Self(TComponent& c) { return static_cast<TButton&>(c); }

const TPropertyInfo kProperties[] = {
    {L"Caption", [](TComponent& c, const TStreamValue& v,
                    const TReadContext&) { Self(c).SetCaption(StringValue(v)); }},
    {L"OnClick", [](TComponent& c, const TStreamValue& v,
                    const TReadContext& context) { Self(c).OnClick = context.BindMethod(v); }},
};

}  // namespace

const TClassInfo TButton::Class = {
    L"TButton",
    &TWinControl::Class,
    [](TComponent* owner) -> TComponent* { return new TButton(owner); },
    kProperties,
    CountOf(kProperties),
    false};

TButton::TButton(TComponent* owner) : TWinControl(owner) {
  SetClassType(Class);
  SetBounds(0, 0, 75, 25);
}

void TButton::Click() {
  if (OnClick) OnClick(this);
}

void TButton::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.WindowClass = L"Button";
  params.Style |= BS_PUSHBUTTON;
}

void TButton::CommandNotify(WORD code) {
  if (code == BN_CLICKED) Click();
}
