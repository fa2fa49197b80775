/*
 * Turns the numeric result code of a cursor operation into an exception. CheckCursorError lets 0
 * pass and hands any other code to RaiseEngineError, whose EQorEngineError joins the number with a
 * text from the table here.
 */
#include "engine/dataset/EngineErrors.h"

namespace qor {

namespace {

// -8 is the one code whose text comes from the caller; with any other code errMessage is dropped,
// even when the table has no text for it.
std::string MessageOf(int32_t code, std::string_view errMessage) {
  return code == -8 ? std::string(errMessage) : std::string(EngineErrorText(code));
}

}  // namespace

std::string_view EngineErrorText(int32_t errorCode) {
  switch (errorCode) {
    case -1:
      return "Error adding record";
    case -2:
      return "Error updating record";
    case -3:
      return "Error deleting record";
    case -4:
      return "Error updating record - record was modified by other process";
    case -5:
      return "Error deleting record - record was modified by other process";
    case -6:
      return "Error updating record - record was deleted by other process";
    case -7:
      return "Error deleting record - record was deleted by other process";
    case -9:
      return "Cannot update record in temporary mode";
    case -10:
      return "Cannot delete record in temporary mode";
    case -11:
      return "Cannot cancel operation in temporary mode";
    case -12:
      return "Record is locked";
    case -13:
      return "Table is locked";
    // Covers -8 and unknown codes alike; code 5 therefore gives the message "Qor Engine Error # 5
    // " with nothing after the blank.
    default:
      return {};
  }
}

EQorEngineError::EQorEngineError(int32_t errorCode, std::string_view errMessage)
    : db::EDatabaseError("Qor Engine Error # " + std::to_string(errorCode) + " " +
                         MessageOf(errorCode, errMessage)),
      FErrorCode(errorCode),
      FErrorMessage(MessageOf(errorCode, errMessage)) {}

void RaiseEngineError(int32_t errorCode, std::string_view errorMessage) {
  throw EQorEngineError(errorCode, errorMessage);
}

void CheckCursorError(int32_t errorCode, std::string_view errorMessage) {
  if (errorCode != 0) RaiseEngineError(errorCode, errorMessage);
}

}  // namespace qor
