// Exceptions raised by the fiscal-document family; messages are Portuguese texts.
#pragma once

#include <string>

#include "platform/rtl/Exception.h"

namespace fiscal {

class EZefoDFeException : public rtl::Exception {
 public:
  explicit EZefoDFeException(std::string message) : rtl::Exception(std::move(message)) {}
  // Same as the constructor: kept for callers that build the message elsewhere.
  static EZefoDFeException CreateDef(std::string message) {
    return EZefoDFeException(std::move(message));
  }
};

// A certificate without its private key.
class EZefoDFeExceptionNoPrivateKey : public EZefoDFeException {
 public:
  using EZefoDFeException::EZefoDFeException;
};

}  // namespace fiscal
