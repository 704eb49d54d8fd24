// The published part of a form class: its component fields and its event
// handlers, by name. A form stream assigns the components it makes to these
// fields and binds events to these methods.
//
//   template <>
//   const TPublishedTable& PublishedOf<TForm1>() {
//     static constexpr TPublishedField fields[] = {
//         PublishedField<&TForm1::Button1>(L"Button1")};
//     static constexpr TPublishedMethod methods[] = {
//         PublishedMethod<&TForm1::Button1Click>(L"Button1Click")};
//     static constexpr TPublishedTable table(L"TForm1", fields, methods);
//     return table;
//   }
//
// The tables are constants: publishing runs no code when the program starts.
#pragma once

#include <cwchar>

#include "forms/component.h"
#include "forms/registry.h"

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
