// TODATE and TOSTRING: the date pictures applied by the expression nodes.
#include "engine/core/QorErrors.h"
#include "engine/expr/ExprNodes.h"

namespace qor {

class TDateFormater {};

TQorExprNodeDateFunction::TQorExprNodeDateFunction(TQorDataOperator op) : TQorExprNode(op) {}

TQorExprNodeDateFunction::TQorExprNodeDateFunction(TQorDataOperator op,
                                                   TQorDateTimeExtractField extractField,
                                                   std::unique_ptr<TQorExprNode> extractSource)
    : TQorExprNode(op), ExtractDateTimeField(extractField) {
  AddChild(std::move(extractSource));
}


TQorExprNodeDateFunction::TQorExprNodeDateFunction(TQorDataOperator op,
                                                   std::unique_ptr<TQorExprNode> node,
                                                   const std::string& formatStr)
    : TQorExprNode(op), FormatStr(formatStr) {
  AddChild(std::move(node));
}

TQorExprNodeDateFunction::~TQorExprNodeDateFunction() = default;

TQorVariant& TQorExprNodeDateFunction::EvaluatePicture() {
  Value.Clear(Operator == doTODATE ? bftDateTime : bftVarchar);
  return Value;
}

TQorAdvancedFieldType TQorExprNodeDateFunction::PictureType() const {
  return aftDateTime;
}

int32_t TQorExprNodeDateFunction::PictureMaxSize() const {
  return 0;
}

}  // namespace qor
