// The classes a form stream may name, and their properties by name.
//
// A class's properties are setters that take a decoded stream value; the
// reader looks a property up by its (possibly dotted) name, walking from the
// class to its ancestors, and sets properties in stream order.
#pragma once

#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

#include "forms/component.h"
#include "forms/form_stream.h"
#include "runtime/ustring.h"

struct TReadContext;  // published.h

using TPropertySetter = void (*)(TComponent& target, const TStreamValue& value,
                                 const TReadContext& context);

struct TPropertyInfo {
  const wchar_t* Name;
  TPropertySetter Set;
};

// The registry holds the classes a stream may name. A class registers itself
// beside its definition, as the program starts (REGISTER_COMPONENT_CLASS).
void RegisterComponentClass(const TClassInfo& info);
const TClassInfo* FindComponentClass(const UnicodeString& name) noexcept;

template <class T>
TComponent* NewComponent(TComponent* owner) {
  return new T(owner);
}

struct TClassRegistration {
  explicit TClassRegistration(const TClassInfo& info) { RegisterComponentClass(info); }
};

// Defines T::Class, named after T itself, below Parent, with its stream
// properties (an array of TPropertyInfo).
#define DEFINE_COMPONENT_CLASS(T, Parent, properties, accepts_controls)                     \
  const TClassInfo T::Class = {&Parent::Class,        L"" #T,          nullptr, properties, \
                               std::size(properties), accepts_controls}

// The same for a class a stream may make, which is registered as the program
// starts. The registration lives in the object file that defines T::Class,
// so it is linked wherever the class is used: a published field of type T
// is enough.
#define REGISTER_COMPONENT_CLASS(T, Parent, properties, accepts_controls)   \
  const TClassInfo T::Class = {                                             \
      &Parent::Class,        L"" #T,          &NewComponent<T>, properties, \
      std::size(properties), accepts_controls};                             \
  static const TClassRegistration T##Registration(T::Class)

// Names a stream may use for the values of an enumeration, a set's members,
// colours or character sets.
struct TIdent {
  const wchar_t* Name;
  int Value;
};
struct TIdentTable {
  const wchar_t* TypeName;
  const TIdent* Idents;
  int Count;
};

// Value conversions for setters. Each throws EConvertError naming what it
// expected and what it found.
int IntegerValue(const TStreamValue& value);
UnicodeString StringValue(const TStreamValue& value);
bool BooleanValue(const TStreamValue& value);
int IdentValue(const TStreamValue& value, const TIdentTable& table);
// An integer, or one of the table's names.
int IntegerOrIdentValue(const TStreamValue& value, const TIdentTable& table);
// A set: bit (1 << member value) for each member.
unsigned SetValue(const TStreamValue& value, const TIdentTable& table);
std::vector<UnicodeString> StringListValue(const TStreamValue& value);
// Throws the EConvertError the conversions above throw: "<what> was expected,
// not <what was found>".
[[noreturn]] void ValueExpected(const wchar_t* what, const TStreamValue& found);

// Converters for Property below, bound to a table of names.
template <const TIdentTable& Table>
int IdentOf(const TStreamValue& value) {
  return IdentValue(value, Table);
}
template <const TIdentTable& Table>
int IntegerOrIdentOf(const TStreamValue& value) {
  return IntegerOrIdentValue(value, Table);
}
template <const TIdentTable& Table>
unsigned SetOf(const TStreamValue& value) {
  return SetValue(value, Table);
}

namespace property_detail {

// What a row sets: a setter (a member function of one argument) or a field.
template <class M>
struct Target;
template <class C, class F>
struct Target<F C::*> {
  using Class = C;
  using Value = F;
};
template <class C, class A>
struct Target<void (C::*)(A)> {
  using Class = C;
  using Value = std::decay_t<A>;
};
template <class C, class A>
struct Target<void (C::*)(A) noexcept> : Target<void (C::*)(A)> {};

// The getter of a part of a component (its font, say).
template <class M>
struct Part;
template <class C, class P>
struct Part<P& (C::*)() noexcept> {
  using Class = C;
};

// The stream value as the target's type; Convert, when given, does it and
// may also take the read context.
template <class V, auto Convert>
V Converted(const TStreamValue& value, const TReadContext& context) {
  if constexpr (std::is_invocable_v<decltype(Convert), const TStreamValue&, const TReadContext&>) {
    return static_cast<V>(Convert(value, context));
  } else if constexpr (!std::is_null_pointer_v<decltype(Convert)>) {
    return static_cast<V>(Convert(value));
  } else if constexpr (std::is_same_v<V, bool>) {
    return BooleanValue(value);
  } else if constexpr (std::is_same_v<V, UnicodeString>) {
    return StringValue(value);
  } else {
    static_assert(std::is_same_v<V, int>, "a property of this type needs a converter");
    return IntegerValue(value);
  }
}

template <auto Set, class Object, class V>
void Apply(Object& object, V&& value) {
  if constexpr (std::is_member_function_pointer_v<decltype(Set)>) {
    (object.*Set)(std::forward<V>(value));
  } else {
    object.*Set = std::forward<V>(value);
  }
}

}  // namespace property_detail

// One property row: Property<&TWinControl::SetLeft>(L"Left") sets Left
// through the setter from an integer, a boolean or a string, as the setter's
// argument is; Property<&TWinControl::SetAlign, IdentOf<kAlignNames>> names
// the converter. Set may also be a field.
template <auto Set, auto Convert = nullptr>
constexpr TPropertyInfo Property(const wchar_t* name) {
  using T = property_detail::Target<decltype(Set)>;
  return {name, [](TComponent& c, const TStreamValue& value, const TReadContext& context) {
            property_detail::Apply<Set>(
                static_cast<typename T::Class&>(c),
                property_detail::Converted<typename T::Value, Convert>(value, context));
          }};
}

// The same for a property of a part: PartProperty<&TWinControl::Font,
// &TFont::SetName>(L"Font.Name").
template <auto Get, auto Set, auto Convert = nullptr>
constexpr TPropertyInfo PartProperty(const wchar_t* name) {
  using P = property_detail::Part<decltype(Get)>;
  using T = property_detail::Target<decltype(Set)>;
  return {name, [](TComponent& c, const TStreamValue& value, const TReadContext& context) {
            property_detail::Apply<Set>(
                (static_cast<typename P::Class&>(c).*Get)(),
                property_detail::Converted<typename T::Value, Convert>(value, context));
          }};
}
