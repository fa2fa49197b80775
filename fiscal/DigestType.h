// Digest algorithms shared by the signature template and the security facade.
// Ordinals are stored in configuration files: keep the order.
#pragma once

namespace fiscal {

enum TSSLDgst : int {
  dgstMD2,
  dgstMD4,
  dgstMD5,
  dgstRMD160,
  dgstSHA,
  dgstSHA1,
  dgstSHA256,
  dgstSHA512
};

// The enumerator's own name, as messages show it; null for a value outside the enumeration.
inline const char* NomeDoDigest(TSSLDgst digest) {
  switch (digest) {
    case dgstMD2:
      return "dgstMD2";
    case dgstMD4:
      return "dgstMD4";
    case dgstMD5:
      return "dgstMD5";
    case dgstRMD160:
      return "dgstRMD160";
    case dgstSHA:
      return "dgstSHA";
    case dgstSHA1:
      return "dgstSHA1";
    case dgstSHA256:
      return "dgstSHA256";
    case dgstSHA512:
      return "dgstSHA512";
  }
  return nullptr;
}

}  // namespace fiscal
