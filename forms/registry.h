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

struct TPublishedTable;

// What a setter may need beyond the value: the published methods of the form
// being read, to bind an event by the method's name.
struct TReadContext {
  TComponent* Root;
  const TPublishedTable* Published;
  TNotifyEvent BindMethod(const TStreamValue& value) const;
};

using TPropertySetter = void (*)(TComponent& target, const TStreamValue& value,
                                 const TReadContext& context);

struct TPropertyInfo {
  const wchar_t* Name;
  TPropertySetter Set;
};

struct TClassInfo {
  const wchar_t* Name;
  const TClassInfo* Parent;
  // Makes an instance for a stream; null for classes a stream cannot make.
  TComponent* (*Create)(TComponent* owner);
  const TPropertyInfo* Properties;
  int PropertyCount;
  bool AcceptsControls;  // may hold child controls in a stream

  const TPropertyInfo* FindProperty(const UnicodeString& name) const noexcept;
  bool InheritsFrom(const TClassInfo& ancestor) const noexcept;
};

template <int N>
constexpr int CountOf(const TPropertyInfo (&)[N]) {
  return N;
}

// Classes are registered by the forms unit as the program starts.
void RegisterComponentClass(const TClassInfo& info);
const TClassInfo* FindComponentClass(const UnicodeString& name) noexcept;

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
