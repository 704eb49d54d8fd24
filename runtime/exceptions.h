// The platform's exception classes.
//
// Every class carries a descriptor (ClassInfo) that names its parent, so the
// fault translator can ask "does this handler accept that class?" before any
// object exists, and can then build the object in storage the C++ run-time
// owns. All classes use single public inheritance.
//
// A class is declared with EXCEPTION_CLASS, which gives it its descriptor:
//
//   EXCEPTION_CLASS(EMyError, Exception) {
//    public:
//     using Base::Base;
//   };
//
// A class derived without the macro has no descriptor of its own and would
// be taken for its parent; a protected region refuses such a class at
// compile time (HasOwnClassInfo).
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <typeinfo>

#include "runtime/ustring.h"

class Exception;
struct _EXCEPTION_RECORD;

// What the fault translator needs to know about one class without an
// instance of it.
struct ExceptionClass {
  const ExceptionClass* Parent;  // null for Exception itself
  const char* Name;
  const std::type_info& Type;
  std::size_t Size;
  // Builds the object for an operating-system exception in `where` (at
  // least `Size` bytes), with `message` and what the class keeps of the
  // record. Null for classes that cannot stand for one (those not derived
  // from EExternal).
  Exception* (*Create)(void* where, const UnicodeString& message, const _EXCEPTION_RECORD& record);

  // True when this class is `ancestor` or derives from it.
  bool InheritsFrom(const ExceptionClass& ancestor) const noexcept;
};

namespace exception_class_detail {

template <class T>
Exception* CreateFromRecord(void* where, const UnicodeString& message,
                            const _EXCEPTION_RECORD& record) {
  return new (where) T(message, record);
}

template <class T>
constexpr Exception* (*RecordCreator())(void*, const UnicodeString&, const _EXCEPTION_RECORD&) {
  if constexpr (std::is_constructible<T, const UnicodeString&, const _EXCEPTION_RECORD&>::value) {
    return &CreateFromRecord<T>;
  } else {
    return nullptr;
  }
}

}  // namespace exception_class_detail

// The base that EXCEPTION_CLASS puts between a class T and its parent P: it
// holds T's descriptor and hands P's constructors on (`using Base::Base`).
template <class T, class P, const char* Name>
class DescribedException : public P {
 public:
  using P::P;
  using Base = DescribedException;
  // The class whose descriptor ClassInfo() returns; T itself only for a
  // class declared with EXCEPTION_CLASS.
  using DescribedClass = T;

  static const ExceptionClass kClass;
  static const ExceptionClass& ClassInfo() noexcept { return kClass; }
};

template <class T, class P, const char* Name>
inline const ExceptionClass DescribedException<T, P, Name>::kClass = {
    &P::kClass, Name, typeid(T), sizeof(T), exception_class_detail::RecordCreator<T>()};

// T names the class, and a name cannot be put in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define EXCEPTION_CLASS(T, Parent)                     \
  inline constexpr char T##_ExceptionClassName[] = #T; \
  class T : public DescribedException<T, Parent, T##_ExceptionClassName>
// NOLINTEND(bugprone-macro-parentheses)

// True when E has a descriptor of its own rather than one inherited.
template <class E, class = void>
struct HasOwnClassInfo : std::false_type {};
template <class E>
struct HasOwnClassInfo<E, std::void_t<typename E::DescribedClass>>
    : std::is_same<typename E::DescribedClass, E> {};

class Exception {
 public:
  explicit Exception(const UnicodeString& message);
  Exception(const Exception& other);
  Exception& operator=(const Exception& other) = default;
  virtual ~Exception();

  const UnicodeString& Message() const noexcept { return message_; }

  using DescribedClass = Exception;
  static const ExceptionClass kClass;
  static const ExceptionClass& ClassInfo() noexcept { return kClass; }

  // Objects of these classes made so far, and those not yet destroyed, in
  // this process. Tests use them to show who made an object and that the
  // run-time destroyed it.
  static long CreatedCount() noexcept;
  static long LiveCount() noexcept;

 private:
  UnicodeString message_;
};

inline const ExceptionClass Exception::kClass = {nullptr, "Exception", typeid(Exception),
                                                 sizeof(Exception), nullptr};

// Raised by the formatter for a malformed pattern or a mismatched argument.
EXCEPTION_CLASS(EConvertError, Exception) {
 public:
  using Base::Base;
};

// An exception the operating system reported.
EXCEPTION_CLASS(EExternal, Exception) {
 public:
  EExternal(const UnicodeString& message, unsigned long code, const void* address);
  // Code and address from the record.
  EExternal(const UnicodeString& message, const _EXCEPTION_RECORD& record);
  unsigned long ExceptionCode() const noexcept { return code_; }
  const void* ExceptionAddress() const noexcept { return address_; }

 private:
  unsigned long code_;
  const void* address_;
};

EXCEPTION_CLASS(EIntError, EExternal) {
 public:
  using Base::Base;
};
EXCEPTION_CLASS(EDivByZero, EIntError) {
 public:
  using Base::Base;
};
EXCEPTION_CLASS(ERangeError, EIntError) {
 public:
  using Base::Base;
};
EXCEPTION_CLASS(EIntOverflow, EIntError) {
 public:
  using Base::Base;
};

EXCEPTION_CLASS(EMathError, EExternal) {
 public:
  using Base::Base;
};
EXCEPTION_CLASS(EInvalidOp, EMathError) {
 public:
  using Base::Base;
};
EXCEPTION_CLASS(EZeroDivide, EMathError) {
 public:
  using Base::Base;
};
EXCEPTION_CLASS(EOverflow, EMathError) {
 public:
  using Base::Base;
};
EXCEPTION_CLASS(EUnderflow, EMathError) {
 public:
  using Base::Base;
};

EXCEPTION_CLASS(EPrivilege, EExternal) {
 public:
  using Base::Base;
};
EXCEPTION_CLASS(EStackOverflow, EExternal) {
 public:
  using Base::Base;
};
EXCEPTION_CLASS(EControlC, EExternal) {
 public:
  using Base::Base;
};

EXCEPTION_CLASS(EAccessViolation, EExternal) {
 public:
  EAccessViolation(const UnicodeString& message, unsigned long code, const void* address,
                   bool write, const void* accessed)
      : Base(message, code, address), write_(write), accessed_(accessed) {}
  // Access and address from the record's parameters.
  EAccessViolation(const UnicodeString& message, const _EXCEPTION_RECORD& record);
  bool IsWrite() const noexcept { return write_; }  // else a read
  const void* AccessedAddress() const noexcept { return accessed_; }

  // What an access-violation record says: whether the access was a write
  // (else a read), and the address accessed (null when it does not say).
  static bool WriteIn(const _EXCEPTION_RECORD& record) noexcept;
  static const void* AccessedIn(const _EXCEPTION_RECORD& record) noexcept;

 private:
  bool write_;
  const void* accessed_;
};

// Any exception code without a class of its own.
EXCEPTION_CLASS(EExternalException, EExternal) {
 public:
  using Base::Base;
};
