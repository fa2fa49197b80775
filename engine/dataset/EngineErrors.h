// The error a dataset raises after a record operation of its cursor set a code other than 0:
// "Qor Engine Error # <code> <text>". The one exception of the component API that derives from
// the dataset layer's EDatabaseError, so the post, edit and delete error events receive it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dataset/Component.h"

namespace qor {

class EQorEngineError : public db::EDatabaseError {
 public:
  // The text of the code; errMessage only for -8; an unknown code leaves it empty.
  EQorEngineError(int32_t errorCode, std::string_view errMessage);

  int32_t ErrorCode() const { return FErrorCode; }
  const std::string& ErrorMessage() const { return FErrorMessage; }

 private:
  int32_t FErrorCode;
  std::string FErrorMessage;
};

// The fixed text of a cursor code (-1 to -13 but -8); empty for any other.
std::string_view EngineErrorText(int32_t errorCode);
[[noreturn]] void RaiseEngineError(int32_t errorCode, std::string_view errorMessage);
// Nothing for 0; otherwise raises EQorEngineError.
void CheckCursorError(int32_t errorCode, std::string_view errorMessage);

}  // namespace qor
