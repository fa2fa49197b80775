// Choices of the security facade. Ordinals are stored in configuration files: keep the order.
#pragma once

#include "fiscal/DigestType.h"

namespace dfe {

// The combined choice of the component configuration.
enum TSSLLib { libNone, libOpenSSL, libCapicom, libCapicomPelvoSoap, libWinCrypt, libCustom };

enum TSSLCryptLib { cryNone, cryOpenSSL, cryCapicom, cryWinCrypt };

enum TSSLHttpLib { httpNone, httpWinINet, httpWinHttp, httpOpenSSL, httpIndy };

enum TSSLXmlSignLib { xsNone, xsXmlSec, xsMsXml, xsMsXmlCapicom, xsLibXml2 };

// A1: software certificate; A3: certificate on hardware such as a smart card.
enum TSSLTipoCertificado { tpcDesconhecido, tpcA1, tpcA3 };

using fiscal::TSSLDgst;
using enum fiscal::TSSLDgst;

enum TSSLHashOutput { outHexa, outBase64, outBinary };

enum TSSLStoreLocation { slMemory, slLocalMachine, slCurrentUser, slActiveDirectory, slSmartCard };

// TLS version offered by the HTTP back ends.
enum TSSLType { LT_all, LT_SSLv2, LT_SSLv3, LT_TLSv1, LT_TLSv1_1, LT_TLSv1_2, LT_SSHv2 };

}  // namespace dfe
