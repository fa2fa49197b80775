// The operator and function codes that tag the nodes of an SQL expression tree, completing the
// opaque declaration of Cursor.h. The numbers are fixed: stored plans and callers compare them.
#pragma once

#include <cstdint>

#include "engine/core/Cursor.h"

namespace qor {

enum class TQorDataOperator : uint8_t {
  doUNDEFINED,
  doEQ,
  doNE,
  doGT,
  doLT,
  doGE,
  doLE,
  doNOT,
  doAND,
  doOR,
  doIN,
  doNOTIN,
  doEXISTS,
  doBETWEEN,
  doNOTBETWEEN,
  doLIKE,
  doNOTLIKE,
  doISNULL,
  doISNOTNULL,
  doTRUE,
  doFALSE,
  doADD,
  doSUB,
  doMUL,
  doDIV,
  doCONCAT,
  doUPPER,
  doLOWER,
  doTRIM,
  doLTRIM,
  doRTRIM,
  doLENGTH,
  doPOS,
  doSUBSTRING,
  doSUM,
  doAVG,
  doMIN,
  doMAX,
  doCOUNT,
  doCOUNTALL,
  doSYSDATE,
  doCURRENT_DATE,
  doCURRENT_TIME,
  doTODATE,
  doTOSTRING,
  doEXTRACT,
  doCAST,
  doLASTAUTOINC,
  doMIMETOBIN,
  doROWNUM,
  doABS,
  doACOS,
  doASIN,
  doATAN,
  doCEIL,
  doCOS,
  doEXP,
  doFLOOR,
  doLOG,
  doPOWER,
  doRAND,
  doROUND,
  doSIGN,
  doSIN,
  doSQR,
  doSQRT,
};
using enum TQorDataOperator;
inline constexpr int DataOperatorCount = 66;
static_assert(static_cast<int>(doSQRT) + 1 == DataOperatorCount);

// The name messages give an operator ("Unknown operator: '%s'", argument errors): its SQL
// symbol or word for the logical, comparison, arithmetic, text and aggregate codes, "unknown"
// for the others.
const char* DataOperatorDisplayName(TQorDataOperator op);
// The enumerator's own name without its "do" ("EQ", "CONCAT"), for printed trees.
const char* DataOperatorName(TQorDataOperator op);

// The rounding modes of ROUND, in the order of their reserved words.
enum class TQorRoundMode : uint8_t {
  HalfEven,
  HalfPos,
  HalfNeg,
  HalfDown,
  HalfUp,
  RndNeg,
  RndPos,
  RndDown,
  RndUp
};

// The part EXTRACT takes.
enum class TQorDateTimeExtractField : uint8_t { Year, Month, Day, Hour, Minute, Second };

}  // namespace qor
