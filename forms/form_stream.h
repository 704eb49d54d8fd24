// The compact binary form stream: what tools/compile_form.py writes and a
// form reads from its RCDATA resource.
//
//   "OFS1" object
//   object   = name(class) name(object) property* 0x00 object* 0x00
//   property = name value
//   name     = u8 length (1..255), an identifier: a letter or '_', then
//              letters, digits and '_'; a property's name may join several
//              with '.' (Font.Height)
//   value    = 0x01 i8 | 0x02 i16 | 0x03 i32 | 0x04 u32 length + UTF-8
//            | 0x05 name | 0x06 name* 0x00 | 0x07 value* 0x00
//
// Decoding knows no class or property: names are checked when the decoded
// objects are applied to a form (form_loader.h).
#pragma once

#include <cstddef>
#include <vector>

#include "runtime/exceptions.h"
#include "runtime/ustring.h"

// A form stream could not be read or does not fit the form being made.
EXCEPTION_CLASS(EReadError, Exception) {
 public:
  using Base::Base;
};

struct TStreamValue {
  enum TKind { vaInteger, vaString, vaIdent, vaSet, vaList };
  TKind Kind = vaInteger;
  int Integer = 0;
  UnicodeString Text;               // a string's text, or an identifier
  std::vector<TStreamValue> Items;  // a set's identifiers, a list's values
};

struct TStreamProperty {
  UnicodeString Name;  // may be dotted: "Font.Height"
  TStreamValue Value;
};

struct TStreamObject {
  UnicodeString ClassName;
  UnicodeString Name;
  std::vector<TStreamProperty> Properties;  // in the order they are to be set
  std::vector<TStreamObject> Children;
};

// Decodes a whole stream. `source` names it in error messages. Throws
// EReadError when the bytes are not a complete, well-formed stream.
TStreamObject ReadFormStream(const void* data, std::size_t size, const UnicodeString& source);
