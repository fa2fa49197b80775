// Conversion of value buffers between storage types, the common type of two operands, the one
// comparison of typed values (values, index keys, constraints and SQL all use it) and the
// parsers of the SQL date and time literals.
//
// A value buffer holds one value in its storage form: Windows-1252 text with its zero byte,
// UTF-16 text with its zero unit, integers little-endian, single and double IEEE 754, extended
// as the 10 bytes of an x87 80-bit real, engine dates and times as signed 32-bit numbers,
// TQorDateTime, logicals as 16 bits (0 false), currency as a double. Buffers need no alignment.
// Nothing here keeps state; all routines may run on any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/core/FieldTypes.h"
#include "platform/locale/Collation.h"
#include "platform/rtl/DateTime.h"

namespace qor {

enum TQorCompareResult : uint8_t {
  cmprEqual,
  cmprLower,
  cmprGreater,
  cmprLeftNull,
  cmprRightNull,
  cmprBothNull,
};

// An engine date standing for "no date" in the conversions.
inline constexpr int32_t EmptyQorDate = INT32_MIN;

// The common storage type of two operands, looked up in the order of the operands (the table
// is not symmetric); bftUnknown when they have none. With forComparison a text paired with a
// date or time type gives the date or time type.
TQorBaseFieldType GetResultBaseFieldType(TQorBaseFieldType left, TQorBaseFieldType right,
                                         bool forComparison);
// The column type whose storage type is the common one: left's, else right's, else the first
// column type of that storage type.
TQorAdvancedFieldType GetResultAdvancedFieldType(TQorAdvancedFieldType left,
                                                 TQorAdvancedFieldType right, bool forComparison);

// Converts the value at source (sourceSize bytes, or -1 when unknown: text then ends at its
// zero) to destType, in a new block of EngineMemoryManager that the caller owns; destSize
// receives its size. The source is only read. Texts parse numbers with "." as the decimal
// separator, currency amounts and dates with the process's settings, and write numbers and
// dates with the process's settings.
// Raises 30052 "Cannot cast from '%s' to '%s'" for a pair without a rule and 30051 for a
// value that does not convert (text that is no number or date, a real that is NaN or out of
// the target's range, a currency amount out of range); nothing stays allocated after a
// failure.
void* CastValueBuffer(const void* source, int32_t sourceSize, TQorBaseFieldType sourceType,
                      int32_t& destSize, TQorBaseFieldType destType);

// The conversions that cannot fail and need no block: an integer of any width to an integer
// (low bytes kept), single, double or (within money's range) currency, and a single to a
// double. Writes the value as
// CastValueBuffer would make it into `out` (outSize bytes, at least the target's width) and
// returns true; false, with nothing written, for any other pair.
bool CastFixedValue(const void* source, TQorBaseFieldType sourceType, void* out, int32_t outSize,
                    TQorBaseFieldType destType);

// The range of values an integer storage type holds; false for any other type.
bool IntegerTypeRange(TQorBaseFieldType type, int64_t& lo, int64_t& hi);
// Whether CastValueBuffer to the integer type destType keeps the number of the value at source:
// false for an integer, the whole part of a real or currency amount, or the number of a text
// (read as the conversion reads it) outside destType's range, which the conversion would give
// as other bits. True for every other pair, destType no integer, a NaN and a text that is no
// number included: the conversion's own rules answer for those.
bool IntegerTargetKeepsValue(const void* source, int32_t sourceSize, TQorBaseFieldType sourceType,
                             TQorBaseFieldType destType);

// Orders two typed values. Nulls first: both null cmprBothNull, else cmprLeftNull or
// cmprRightNull. Values of one type (other than CLOBs) compare as they are, without allocating;
// others are converted to their common type for comparison (30044 when there is none). Texts
// compare through the text entries (string sort, optionally ignoring case), ANSI text under
// `locale`, at most `length` characters of each (-1: whole texts); reals compare in their
// precision, a NaN comparing equal. leftSize / rightSize are the bytes each buffer holds (-1
// when unknown: a text then ends at its zero); a text that fills them, as one filling its
// column in a record does, ends there. Raises 30140 for a missing buffer of a value that is
// not null, 30045 / 30046 when the ANSI / wide comparison fails, 30047 for a type that has no
// order (bftVarBytes, BLOBs).
TQorCompareResult CompareValueBuffers(const void* leftBuffer, const void* rightBuffer,
                                      TQorBaseFieldType leftType, TQorBaseFieldType rightType,
                                      bool leftIsNull, bool rightIsNull, int32_t length,
                                      bool caseInsensitive,
                                      uint32_t locale = locale::UserDefaultLocale,
                                      int32_t leftSize = -1, int32_t rightSize = -1);
// The index-key order: -1, 0 or 1, null before every value and equal to null.
int CompareValueBuffersOrder(const void* leftBuffer, const void* rightBuffer,
                             TQorBaseFieldType leftType, TQorBaseFieldType rightType,
                             bool leftIsNull, bool rightIsNull, int32_t length,
                             bool caseInsensitive, uint32_t locale = locale::UserDefaultLocale,
                             int32_t leftSize = -1, int32_t rightSize = -1);

// SQL literals: groups of exactly 4-2-2 digits (date), 2-2-2 (time) or 4-2-2-2-2-2 (date and
// time), each ended by the end of the text or by any one non-digit; after the last group at
// most that one character. False when the text has another form; a month, day, hour, minute
// or second out of range raises rtl::EConvertError.
bool ParseSQLDateLiteral(std::string_view text, rtl::TDateTime& value);
bool ParseSQLTimeLiteral(std::string_view text, rtl::TDateTime& value);
bool ParseSQLDateTimeLiteral(std::string_view text, rtl::TDateTime& value);

}  // namespace qor
