/*
 * Keeps the wording of two recurring errors in one place; both functions end by throwing and do
 * not return.
 */
#include "platform/rtl/Exception.h"

namespace rtl {

void ThrowListIndexError(long long index) {
  throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

void ThrowAssignError(const std::string& sourceClass, const std::string& destClass) {
  const std::string source = sourceClass.empty() ? "nil" : sourceClass;
  throw EConvertError("Cannot assign a " + source + " to a " + destClass);
}

}  // namespace rtl
