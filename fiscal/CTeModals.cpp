/*
 * Defines the defaulted constructors and destructors of road, waterway and rail modals.
 */
#include "fiscal/CTeModals.h"

namespace fiscal {

TRodo::TRodo() = default;
TRodo::~TRodo() = default;
TAquav::TAquav() = default;
TAquav::~TAquav() = default;
TFerrov::TFerrov() = default;
TFerrov::~TFerrov() = default;

}  // namespace fiscal
