/*
 * Turns operator codes into text by two lookups. One is a switch that yields SQL spellings and has
 * a common answer for the codes it does not list; the other indexes a table by the code's number,
 * so it depends on the order of the enumeration. Both return string constants, which stay valid
 * for the life of the program and are not to be freed.
 */
#include "engine/expr/DataOperator.h"

namespace qor {

const char* DataOperatorDisplayName(TQorDataOperator op) {
  switch (op) {
    case doEQ:
      return "=";
    case doNE:
      return "<>";
    case doGT:
      return ">";
    case doLT:
      return "<";
    case doGE:
      return ">=";
    case doLE:
      return "<=";
    case doNOT:
      return "NOT";
    case doAND:
      return "AND";
    case doOR:
      return "OR";
    case doLIKE:
      return "LIKE";
    case doNOTLIKE:
      return "NOT LIKE";
    case doISNULL:
      return "IS NULL";
    case doISNOTNULL:
      return "IS NOT NULL";
    case doADD:
      return "+";
    case doSUB:
      return "-";
    case doMUL:
      return "*";
    case doDIV:
      return "/";
    case doCONCAT:
      return "||";
    case doUPPER:
      return "UPPER";
    case doLOWER:
      return "LOWER";
    case doTRIM:
      return "TRIM";
    case doLTRIM:
      return "LTRIM";
    case doRTRIM:
      return "RTRIM";
    case doSUM:
      return "SUM";
    case doAVG:
      return "AVG";
    case doMIN:
      return "MIN";
    case doMAX:
      return "MAX";
    case doCOUNT:
      return "COUNT";
    case doCOUNTALL:
      return "COUNT(*)";
    // Predicates such as doIN and doBETWEEN and functions such as doABS end here.
    default:
      return "unknown";
  }
}

const char* DataOperatorName(TQorDataOperator op) {
  // Indexed by the enumerator's value: doCONCAT is 25 and entry 25 is "CONCAT". A code inserted in
  // the enumeration needs its name at the same place here; a list that is too short still compiles
  // and leaves null pointers at its end.
  static const char* const kNames[DataOperatorCount] = {
      "UNDEFINED",    "EQ",     "NE",       "GT",      "LT",        "GE",          "LE",
      "NOT",          "AND",    "OR",       "IN",      "NOTIN",     "EXISTS",      "BETWEEN",
      "NOTBETWEEN",   "LIKE",   "NOTLIKE",  "ISNULL",  "ISNOTNULL", "TRUE",        "FALSE",
      "ADD",          "SUB",    "MUL",      "DIV",     "CONCAT",    "UPPER",       "LOWER",
      "TRIM",         "LTRIM",  "RTRIM",    "LENGTH",  "POS",       "SUBSTRING",   "SUM",
      "AVG",          "MIN",    "MAX",      "COUNT",   "COUNTALL",  "SYSDATE",     "CURRENT_DATE",
      "CURRENT_TIME", "TODATE", "TOSTRING", "EXTRACT", "CAST",      "LASTAUTOINC", "MIMETOBIN",
      "ROWNUM",       "ABS",    "ACOS",     "ASIN",    "ATAN",      "CEIL",        "COS",
      "EXP",          "FLOOR",  "LOG",      "POWER",   "RAND",      "ROUND",       "SIGN",
      "SIN",          "SQR",    "SQRT"};
  // A byte that is no enumerator, such as 66, gives "?" instead of a read past the table.
  const auto i = static_cast<unsigned>(op);
  return i < static_cast<unsigned>(DataOperatorCount) ? kNames[i] : "?";
}

}  // namespace qor
