// Digest algorithms shared by the signature template and the security facade.
// Ordinals are stored in configuration files: keep the order.
#pragma once

namespace fiscal {

enum TSSLDgst { dgstMD2, dgstMD4, dgstMD5, dgstRMD160, dgstSHA, dgstSHA1, dgstSHA256, dgstSHA512 };

}  // namespace fiscal
