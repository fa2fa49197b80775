// Base of the fiscal family's components (validator, document component, mail, printers).
#pragma once

#include "platform/rtl/ComponentLink.h"

namespace fiscal {

// Components are identities that other objects link to, so they are never copied; a link to one
// is cleared when it is destroyed.
class TZefoComponent : public rtl::TNotificaDestruicao {
 public:
  TZefoComponent() = default;
  virtual ~TZefoComponent() = default;
  TZefoComponent(const TZefoComponent&) = delete;
  TZefoComponent& operator=(const TZefoComponent&) = delete;
};

}  // namespace fiscal
