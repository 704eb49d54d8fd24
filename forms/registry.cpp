#include "forms/registry.h"

#include <cwchar>

#include "runtime/exceptions.h"
#include "runtime/format.h"

namespace {

// Built on the first call, because registrations run from static initialisers in several object
// files, whose order is not fixed; a plain global vector might not exist yet when the first class
// registers.
std::vector<const TClassInfo*>& Classes() {
  static std::vector<const TClassInfo*> classes;
  return classes;
}

UnicodeString Describe(const TStreamValue& value) {
  switch (value.Kind) {
    case TStreamValue::vaInteger:
      return L"the integer " + IntToStr(value.Integer);
    case TStreamValue::vaString:
      return L"a string";
    case TStreamValue::vaIdent:
      return L"the identifier " + value.Text;
    case TStreamValue::vaSet:
      return L"a set";
    case TStreamValue::vaList:
      return L"a list";
  }
  return L"a value";
}

[[noreturn]] void Expected(const wchar_t* what, const TStreamValue& found) {
  throw EConvertError(UnicodeString(what) + L" was expected, not " + Describe(found));
}

const TIdent* FindIdent(const TIdentTable& table, const UnicodeString& name) {
  for (int i = 0; i < table.Count; ++i) {
    if (std::wcscmp(table.Idents[i].Name, name.c_str()) == 0) return &table.Idents[i];
  }
  return nullptr;
}

[[noreturn]] void UnknownIdent(const TIdentTable& table, const UnicodeString& name) {
  UnicodeString known;
  for (int i = 0; i < table.Count; ++i) {
    if (i > 0) known += L", ";
    known += table.Idents[i].Name;
  }
  throw EConvertError(name + L" is not a value of " + table.TypeName + L" (" + known + L")");
}

}  // namespace

// Searches a class's own rows before its parent's, so a row in a derived class hides an inherited
// one of the same name.
const TPropertyInfo* TClassInfo::FindProperty(const UnicodeString& name) const noexcept {
  for (const TClassInfo* c = this; c != nullptr; c = c->Parent) {
    for (int i = 0; i < c->PropertyCount; ++i) {
      if (std::wcscmp(c->Properties[i].Name, name.c_str()) == 0) return &c->Properties[i];
    }
  }
  return nullptr;
}

// The first class registered under a name stays; a later one is ignored without an error. Only the
// address is kept, so info must outlive the registry's use.
void RegisterComponentClass(const TClassInfo& info) {
  if (FindComponentClass(info.Name) == nullptr) Classes().push_back(&info);
}

const TClassInfo* FindComponentClass(const UnicodeString& name) noexcept {
  for (const TClassInfo* c : Classes()) {
    if (std::wcscmp(c->Name, name.c_str()) == 0) return c;
  }
  return nullptr;
}

void ValueExpected(const wchar_t* what, const TStreamValue& found) { Expected(what, found); }

int IntegerValue(const TStreamValue& value) {
  if (value.Kind != TStreamValue::vaInteger) Expected(L"An integer", value);
  return value.Integer;
}

UnicodeString StringValue(const TStreamValue& value) {
  if (value.Kind != TStreamValue::vaString) Expected(L"A string", value);
  return value.Text;
}

bool BooleanValue(const TStreamValue& value) {
  static constexpr TIdent kNames[] = {{L"False", 0}, {L"True", 1}};
  static constexpr TIdentTable kBoolean = {L"Boolean", kNames, 2};
  // Checked ahead of IdentValue so that the message names the two accepted words rather than the
  // table's type.
  if (value.Kind != TStreamValue::vaIdent) Expected(L"False or True", value);
  return IdentValue(value, kBoolean) != 0;
}

int IdentValue(const TStreamValue& value, const TIdentTable& table) {
  if (value.Kind != TStreamValue::vaIdent) {
    Expected((UnicodeString(L"A value of ") + table.TypeName).c_str(), value);
  }
  const TIdent* ident = FindIdent(table, value.Text);
  if (ident == nullptr) UnknownIdent(table, value.Text);
  return ident->Value;
}

int IntegerOrIdentValue(const TStreamValue& value, const TIdentTable& table) {
  if (value.Kind == TStreamValue::vaInteger) return value.Integer;
  return IdentValue(value, table);
}

unsigned SetValue(const TStreamValue& value, const TIdentTable& table) {
  if (value.Kind != TStreamValue::vaSet) {
    Expected((UnicodeString(L"A set of ") + table.TypeName).c_str(), value);
  }
  unsigned bits = 0;
  // Members with values 0 and 2 give 1 | 4 = 5. A repeated member changes nothing and an empty set
  // gives 0. Table values must be smaller than the bit width of unsigned.
  for (const TStreamValue& member : value.Items) bits |= 1u << IdentValue(member, table);
  return bits;
}

std::vector<UnicodeString> StringListValue(const TStreamValue& value) {
  if (value.Kind != TStreamValue::vaList) Expected(L"A list of strings", value);
  std::vector<UnicodeString> lines;
  // An item that is not a string throws before anything is returned, so a caller that converts
  // first, as the memo's SetLines does, still has its old lines.
  for (const TStreamValue& item : value.Items) lines.push_back(StringValue(item));
  return lines;
}
