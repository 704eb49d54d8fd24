// The published part of a form class: its component fields and its event
// handlers, by name. A form stream assigns the components it makes to these
// fields and binds events to these methods.
//
//   template <>
//   const TPublishedTable& PublishedOf<TForm1>() {
//     static constexpr TPublishedField fields[] = {PUBLISHED_FIELD(TForm1, Button1)};
//     static constexpr TPublishedMethod methods[] = {PUBLISHED_METHOD(TForm1, Button1Click)};
//     static constexpr TPublishedTable table = PUBLISHED_TABLE(TForm1, fields, methods);
//     return table;
//   }
//
// Each name is written once: the stream's name is the member's own. The
// tables are constants: publishing runs no code when the program starts.
#pragma once

#include <cwchar>

#include "forms/component.h"
#include "forms/form_stream.h"
#include "forms/registry.h"
#include "runtime/exceptions.h"

struct TPublishedField {
  const wchar_t* Name;
  const TClassInfo* Type;  // the field's declared class
  // Stores `component` (already checked to be a `Type`) in the field.
  void (*Assign)(TComponent& form, TComponent* component);
};

struct TPublishedMethod {
  const wchar_t* Name;
  TNotifyEvent (*Bind)(TComponent& form);
};

struct TPublishedTable {
  template <int F, int M>
  constexpr TPublishedTable(const wchar_t* class_name, const TPublishedField (&fields)[F],
                            const TPublishedMethod (&methods)[M])
      : ClassName(class_name), Fields(fields), FieldCount(F), Methods(methods), MethodCount(M) {}

  const wchar_t* ClassName;
  const TPublishedField* Fields;
  int FieldCount;
  const TPublishedMethod* Methods;
  int MethodCount;

  const TPublishedField* FindField(const UnicodeString& name) const noexcept {
    for (int i = 0; i < FieldCount; ++i) {
      if (std::wcscmp(Fields[i].Name, name.c_str()) == 0) return &Fields[i];
    }
    return nullptr;
  }
  const TPublishedMethod* FindMethod(const UnicodeString& name) const noexcept {
    for (int i = 0; i < MethodCount; ++i) {
      if (std::wcscmp(Methods[i].Name, name.c_str()) == 0) return &Methods[i];
    }
    return nullptr;
  }
};

// Specialised by each form class, next to its definition.
template <class TFormClass>
const TPublishedTable& PublishedOf();

namespace published_detail {

template <class M>
struct Member;
template <class C, class F>
struct Member<F * C::*> {
  using Class = C;
  using Field = F;
};
template <class C>
struct Member<void (C::*)(TObject*)> {
  using Class = C;
};

}  // namespace published_detail

template <auto Field>
constexpr TPublishedField PublishedField(const wchar_t* name) {
  using M = published_detail::Member<decltype(Field)>;
  return {name, &M::Field::Class, [](TComponent& form, TComponent* component) {
            static_cast<typename M::Class&>(form).*Field =
                static_cast<typename M::Field*>(component);
          }};
}

template <auto Method>
constexpr TPublishedMethod PublishedMethod(const wchar_t* name) {
  using M = published_detail::Member<decltype(Method)>;
  return {name, [](TComponent& form) -> TNotifyEvent {
            auto* self = &static_cast<typename M::Class&>(form);
            return [self](TObject* sender) { (self->*Method)(sender); };
          }};
}

#define PUBLISHED_FIELD(Class, field) PublishedField<&Class::field>(L"" #field)
#define PUBLISHED_METHOD(Class, method) PublishedMethod<&Class::method>(L"" #method)
#define PUBLISHED_TABLE(Class, fields, methods) TPublishedTable(L"" #Class, fields, methods)

// What a setter may need beyond the value: the published methods of the form
// being read, to bind an event by the method's name.
struct TReadContext {
  TComponent* Root;
  const TPublishedTable* Published;

  TNotifyEvent BindMethod(const TStreamValue& value) const {
    if (value.Kind != TStreamValue::vaIdent) ValueExpected(L"a method name", value);
    const TPublishedMethod* method = Published->FindMethod(value.Text);
    if (method == nullptr) {
      throw EConvertError(UnicodeString(Published->ClassName) + L" has no published method " +
                          value.Text);
    }
    return method->Bind(*Root);
  }
};

// The converter of an event property: the form's method the value names.
inline TNotifyEvent BoundMethod(const TStreamValue& value, const TReadContext& context) {
  return context.BindMethod(value);
}
