#include "fiscal/CTeNorm.h"

namespace fiscal {

TInfCTeNorm::TInfCTeNorm() = default;
TInfCTeNorm::~TInfCTeNorm() = default;

}  // namespace fiscal
