// The end of a certificate's validity as the clock of the machine shows it.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/crypto/CertContext.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Handle.h"
#include "tests/support/TestSupport.h"

namespace crypto {
namespace {

std::string AsText(rtl::TDateTime d) {
  const rtl::DateParts p = rtl::DecodeDate(d);
  const rtl::TimeParts t = rtl::DecodeTime(d);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day,
                t.hour, t.min, t.sec);
  return buffer;
}

TEST(FimDaValidadeLocal, IsTheLocalTimeOfThatMomentAlsoNextToSummerTimeChanges) {
  if (access("/usr/share/zoneinfo/America/Sao_Paulo", R_OK) != 0 && getenv("CI") == nullptr)
    GTEST_SKIP() << "no tzdata for America/Sao_Paulo";
  testsupport::ScopedTimeZone zone("America/Sao_Paulo");
  struct Case {
    const char* notAfter;  // UTC, as the certificate holds it
    const char* local;
  };
  const Case cases[] = {
      {"20190301120000Z", "2019-03-01 09:00:00"},
      {"20190101120000Z", "2019-01-01 10:00:00"},
      // Summer time began at local midnight of 4 November 2018 (03:00 UTC).
      {"20181104023000Z", "2018-11-03 23:30:00"},
      {"20181104033000Z", "2018-11-04 01:30:00"},
      // It ended at local midnight of 17 February 2019 (02:00 UTC), which went back to 23:00.
      {"20190217013000Z", "2019-02-16 23:30:00"},
      {"20190217023000Z", "2019-02-16 23:30:00"},
  };
  for (const Case& c : cases) {
    rtl::CHandle<X509, X509_free> cert(X509_new());
    ASSERT_TRUE(cert);
    ASSERT_EQ(ASN1_TIME_set_string(X509_getm_notAfter(cert.get()), c.notAfter), 1);
    EXPECT_EQ(AsText(FimDaValidadeLocal(cert.get())), c.local) << c.notAfter;
  }
  EXPECT_EQ(FimDaValidadeLocal(nullptr), 0);
}

}  // namespace
}  // namespace crypto
