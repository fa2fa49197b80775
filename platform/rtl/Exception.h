// Exception family of the runtime layer: every error the system raises derives from Exception.
#pragma once

#include <exception>
#include <string>

namespace rtl {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }

 private:
  std::string message_;
};

// A text that does not convert to the requested type.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// An index outside a list.
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// A file that cannot be opened, read or written.
class EInOutError : public Exception {
 public:
  using Exception::Exception;
};

// Silent abort of an operation.
class EAbort : public Exception {
 public:
  using Exception::Exception;
};

// A value outside the range its destination allows.
class ERangeError : public Exception {
 public:
  using Exception::Exception;
};

// An argument outside its domain.
class EArgumentException : public Exception {
 public:
  using Exception::Exception;
};

// A resource that the program does not carry ("Resource <name> not found").
class EResNotFound : public Exception {
 public:
  using Exception::Exception;
};

// "List index out of bounds (%d)".
[[noreturn]] void ThrowListIndexError(long long index);

// "Cannot assign a <source> to a <dest>" (raised as EConvertError, as the class library did).
[[noreturn]] void ThrowAssignError(const std::string& sourceClass, const std::string& destClass);

}  // namespace rtl
