// TODATE and TOSTRING: the date pictures applied by the expression nodes.
#include "engine/core/QorErrors.h"
#include "engine/expr/DateFormater.h"
#include "engine/expr/ExprNodes.h"
#include "platform/locale/WideText.h"
#include "platform/rtl/Text.h"

#include <cmath>

namespace qor {

TQorExprNodeDateFunction::TQorExprNodeDateFunction(TQorDataOperator op) : TQorExprNode(op) {}

TQorExprNodeDateFunction::TQorExprNodeDateFunction(TQorDataOperator op,
                                                   TQorDateTimeExtractField extractField,
                                                   std::unique_ptr<TQorExprNode> extractSource)
    : TQorExprNode(op), ExtractDateTimeField(extractField) {
  AddChild(std::move(extractSource));
}

// The picture is parsed once here, so evaluating a record only walks the tokens.
TQorExprNodeDateFunction::TQorExprNodeDateFunction(TQorDataOperator op,
                                                   std::unique_ptr<TQorExprNode> node,
                                                   const std::string& formatStr)
    : TQorExprNode(op),
      DateFormater(std::make_unique<TDateFormater>(formatStr)),
      FormatStr(formatStr) {
  AddChild(std::move(node));
}

TQorExprNodeDateFunction::~TQorExprNodeDateFunction() = default;

// Applies the picture to the first child: to text for doTOSTRING, otherwise from text to a date
// value. The result is the node's own Value, which the next evaluation overwrites; a null argument
// gives a null of the type set by Clear.
TQorVariant& TQorExprNodeDateFunction::EvaluatePicture() {
  TQorVariant& v = Children[0]->GetDataValue();
  if (Operator == doTOSTRING) {
    Value.Clear(bftVarchar);
    if (!v.IsNull())
      Value.SetAsAnsiString(rtl::Utf8ToCp1252(DateFormater->ToString(v.AsTDateTime())));
    return Value;
  }
  Value.Clear(bftDateTime);
  if (v.IsNull()) return Value;
  // The formatter works on UTF-8, so both kinds of text are converted first.
  const std::string text = v.IsWideStringDataType() ? locale::Utf16ToUtf8(v.AsWideString())
                                                    : rtl::Cp1252ToUtf8(v.AsAnsiString());
  const rtl::TDateTime dt = DateFormater->ToDate(text);
  double whole = 0;
  // The whole part counts days and the fraction is the time of day.
  const double fraction = std::modf(dt, &whole);
  // Day zero (30/12/1899) read by a picture of a date alone is that date, not a time of day.
  if (whole == 0 && PictureType() != aftDate) {
    Value.Clear(bftTime);
    Value.SetAsTTime(dt);
  } else if (fraction == 0) {
    // Midnight leaves no fraction, so such a value becomes a plain date even when the picture has
    // time tokens.
    Value.Clear(bftDate);
    Value.SetAsTDate(dt);
  } else {
    Value.SetAsTDateTime(dt);
  }
  return Value;
}

TQorAdvancedFieldType TQorExprNodeDateFunction::PictureType() const {
  return DateFormater->GetDataType();
}

// Counted in characters, as the formatter does, not in bytes.
int32_t TQorExprNodeDateFunction::PictureMaxSize() const {
  return DateFormater->GetStringMaxSize();
}

}  // namespace qor
