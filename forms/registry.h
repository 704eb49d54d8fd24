// The classes a form stream may name, and their properties by name.
//
// A class's properties are setters that take a decoded stream value; the
// reader looks a property up by its (possibly dotted) name, walking from the
// class to its ancestors, and sets properties in stream order.
#pragma once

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

template <int N>
constexpr int CountOf(const TPropertyInfo (&)[N]) {
  return N;
}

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
#define DEFINE_COMPONENT_CLASS(T, Parent, properties, accepts_controls)  \
  const TClassInfo T::Class = {L"" #T,     &Parent::Class,      nullptr, \
                               properties, CountOf(properties), accepts_controls}

// The same for a class a stream may make, which is registered as the program
// starts. The registration lives in the object file that defines T::Class,
// so it is linked wherever the class is used: a published field of type T
// is enough.
#define REGISTER_COMPONENT_CLASS(T, Parent, properties, accepts_controls)          \
  const TClassInfo T::Class = {L"" #T,     &Parent::Class,      &NewComponent<T>,  \
                               properties, CountOf(properties), accepts_controls}; \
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
