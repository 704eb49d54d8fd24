// The platform's exception classes.
//
// Every class carries a descriptor (ClassInfo) that names its parent, so the
// fault translator can ask "does this handler accept that class?" before any
// object exists, and can then build the object in storage the C++ run-time
// owns. All classes use single public inheritance.
#pragma once

#include <cstddef>
#include <typeinfo>

#include "runtime/ustring.h"

class Exception;
struct _EXCEPTION_RECORD;

// What the fault translator needs to know about one class without an
// instance of it.
struct ExceptionClass {
  const ExceptionClass* parent;  // null for Exception itself
  const char* name;
  const std::type_info& type;
  std::size_t size;
  // Builds the object for an operating-system exception in `where` (at
  // least `size` bytes). Null for classes that no exception code maps to.
  Exception* (*construct)(void* where, const _EXCEPTION_RECORD& record);

  // True when this class is `ancestor` or derives from it.
  bool InheritsFrom(const ExceptionClass& ancestor) const noexcept;
};

#define FRAMEWORK_EXCEPTION_CLASS() static const ExceptionClass& ClassInfo() noexcept

class Exception {
 public:
  explicit Exception(const UnicodeString& message);
  Exception(const Exception& other);
  Exception& operator=(const Exception& other) = default;
  virtual ~Exception();

  const UnicodeString& Message() const noexcept { return message_; }
  FRAMEWORK_EXCEPTION_CLASS();

  // Objects of these classes made so far, and those not yet destroyed, in
  // this process. Tests use them to show who made an object and that the
  // run-time destroyed it.
  static long CreatedCount() noexcept;
  static long LiveCount() noexcept;

 private:
  UnicodeString message_;
};

// Raised by the formatter for a malformed pattern or a mismatched argument.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
  FRAMEWORK_EXCEPTION_CLASS();
};

// An exception the operating system reported.
class EExternal : public Exception {
 public:
  EExternal(const UnicodeString& message, unsigned long code, const void* address);
  unsigned long ExceptionCode() const noexcept { return code_; }
  const void* ExceptionAddress() const noexcept { return address_; }
  FRAMEWORK_EXCEPTION_CLASS();

 private:
  unsigned long code_;
  const void* address_;
};

class EIntError : public EExternal {
 public:
  using EExternal::EExternal;
  FRAMEWORK_EXCEPTION_CLASS();
};
class EDivByZero : public EIntError {
 public:
  using EIntError::EIntError;
  FRAMEWORK_EXCEPTION_CLASS();
};
class ERangeError : public EIntError {
 public:
  using EIntError::EIntError;
  FRAMEWORK_EXCEPTION_CLASS();
};
class EIntOverflow : public EIntError {
 public:
  using EIntError::EIntError;
  FRAMEWORK_EXCEPTION_CLASS();
};

class EMathError : public EExternal {
 public:
  using EExternal::EExternal;
  FRAMEWORK_EXCEPTION_CLASS();
};
class EInvalidOp : public EMathError {
 public:
  using EMathError::EMathError;
  FRAMEWORK_EXCEPTION_CLASS();
};
class EZeroDivide : public EMathError {
 public:
  using EMathError::EMathError;
  FRAMEWORK_EXCEPTION_CLASS();
};
class EOverflow : public EMathError {
 public:
  using EMathError::EMathError;
  FRAMEWORK_EXCEPTION_CLASS();
};
class EUnderflow : public EMathError {
 public:
  using EMathError::EMathError;
  FRAMEWORK_EXCEPTION_CLASS();
};

class EPrivilege : public EExternal {
 public:
  using EExternal::EExternal;
  FRAMEWORK_EXCEPTION_CLASS();
};
class EStackOverflow : public EExternal {
 public:
  using EExternal::EExternal;
  FRAMEWORK_EXCEPTION_CLASS();
};
class EControlC : public EExternal {
 public:
  using EExternal::EExternal;
  FRAMEWORK_EXCEPTION_CLASS();
};

class EAccessViolation : public EExternal {
 public:
  EAccessViolation(const UnicodeString& message, unsigned long code, const void* address,
                   bool write, const void* accessed)
      : EExternal(message, code, address), write_(write), accessed_(accessed) {}
  bool IsWrite() const noexcept { return write_; }  // else a read
  const void* AccessedAddress() const noexcept { return accessed_; }
  FRAMEWORK_EXCEPTION_CLASS();

 private:
  bool write_;
  const void* accessed_;
};

// Any exception code without a class of its own.
class EExternalException : public EExternal {
 public:
  using EExternal::EExternal;
  FRAMEWORK_EXCEPTION_CLASS();
};

// The class an operating-system exception code maps to (EExternalException
// for any code not listed).
const ExceptionClass& ClassForExceptionCode(unsigned long code) noexcept;
