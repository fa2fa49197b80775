// Base of the fiscal family's components (validator, document component, mail, printers).
#pragma once

namespace fiscal {

// Components are identities that other objects link to, so they are never copied.
class TZefoComponent {
 public:
  TZefoComponent() = default;
  virtual ~TZefoComponent() = default;
  TZefoComponent(const TZefoComponent&) = delete;
  TZefoComponent& operator=(const TZefoComponent&) = delete;
};

}  // namespace fiscal
