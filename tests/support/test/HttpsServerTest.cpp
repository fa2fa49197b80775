// The HTTPS test server against the curl command line client, an HTTP client nobody here wrote.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/HttpsServer.h"
#include "tests/support/TestSupport.h"

namespace testsupport {
namespace {

// Drives a scripted HTTPS server with real curl processes and checks both ends of each exchange:
// what curl got back and what the server recorded. A test builds options holding JSON answers,
// starts a server, sends bodies through Post, then reads the recorded requests. Answers are
// consumed in request order, so the order of the Post calls is part of each test. The last test
// needs no server and exercises the JSON reader alone.
const ScratchDir& Pki() {
  return TestPki();
}

HttpsServerOptions Options(std::vector<std::string> answers = {}) {
  return TestPkiServerOptions(std::move(answers));
}

struct Reply {
  int status = -1;   // curl's exit status
  std::string text;  // body, then the HTTP status on the last line
};

Reply Post(const HttpsServer& server, const std::string& body, const std::string& cert = "cli",
           const std::string& extra = "") {
  ScratchDir tmp;
  WriteFile(tmp / "body", body);
  // The body goes to a file through -o, which leaves only the status code on standard output.
  // --data-binary reads from a file, so NUL and newline bytes arrive unchanged; -k skips checking
  // the server's certificate.
  std::string cmd = "curl -sk --max-time 20 -o " + Quote(tmp / "out") + " -w '%{http_code}' " +
                    extra + " --data-binary @" + Quote(tmp / "body");
  if (!cert.empty())
    cmd += " --cert " + Quote(Pki() / (cert + ".crt")) + " --key " + Quote(Pki() / (cert + ".key"));
  const CommandResult r = RunCommand(cmd + " " + Quote(server.Url("/ws/Servico.asmx?wsdl")));
  return {r.status, ReadFile(tmp / "out") + "\n" + r.output};
}

TEST(HttpsServer, RecordsEachRequestAndAnswersAsScripted) {
  HttpsServer server(
      Options({R"({"status": 201, "echo": true, "content_type": "text/xml"})",
               R"({"status": 500, "body": "<falha/>", "headers": [["X-A", "1"]]})"}));
  // The explicit length keeps the bytes after the embedded NUL: 3 + 2 + 1 + 1 + 4 = 11.
  const std::string body("<a>\xC3\xA9\x00\xFF</a>", 11);
  EXPECT_EQ(Post(server, body, "cli", "-H 'SOAPAction: \"urn:x\"'").text, body + "\n201");
  EXPECT_EQ(Post(server, "2").text, "<falha/>\n500");
  EXPECT_EQ(Post(server, "3").text, "<falha/>\n500");  // the last answer repeats

  const auto reqs = server.Requests(3);
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/ws/Servico.asmx?wsdl");
  EXPECT_EQ(reqs[0].body, body);
  // Sent as SOAPAction and looked up in lower case, so header lookup must ignore case; the inner
  // quotes belong to the value.
  EXPECT_EQ(reqs[0].Header("soapaction"), "\"urn:x\"");
  EXPECT_EQ(reqs[0].Header("Host"), server.Process().HostPort());
  EXPECT_EQ(reqs[0].tlsVersion, "TLSv1.3");
  EXPECT_TRUE(reqs[0].clientCert);
  EXPECT_NE(reqs[0].certSubject.find("Cliente:1"), std::string::npos);
  EXPECT_EQ(reqs[0].certSerial, "1234");
  EXPECT_EQ(reqs[2].body, "3");
}

TEST(HttpsServer, RefusesClientsWithoutTrustedCertificateAndOldTls) {
  HttpsServer server(Options());
  struct Case {
    const char* name;
    std::string cert, extra;
  } cases[] = {{"no certificate", "", ""},
               {"certificate of another issuer", "outro", ""},
               {"TLS 1.1", "cli", "--tlsv1.1 --tls-max 1.1"}};
  for (const Case& c : cases) EXPECT_NE(Post(server, "x", c.cert, c.extra).text, "\n200") << c.name;
  // Still serving, and TLS 1.2 is taken.
  EXPECT_EQ(Post(server, "x", "cli", "--tls-max 1.2").text.substr(0, 1), "<");
  // The refused attempts must leave no request behind, so the single one here is the TLS 1.2 post.
  const auto reqs = server.Requests(1);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].tlsVersion, "TLSv1.2");
  size_t tlsErrors = 0;
  for (const Json& r : server.Records()) tlsErrors += r["event"].text == "tls_error" ? 1 : 0;
  EXPECT_GE(tlsErrors, 2u);
}

TEST(HttpsServer, DropsAndTruncatesWhenScripted) {
  HttpsServer server(
      Options({R"({"drop": true})", R"({"body": "0123456789", "truncate": 4})",
               R"({"body_size": 100000, "delay": 0.05})", R"({"body": "abc", "chunked": true})"}));
  // These numbers are curl exit codes, not HTTP statuses; the second answer stops after 4 of its
  // 10 bytes.
  EXPECT_EQ(Post(server, "1").status, 52);  // empty reply from server
  EXPECT_EQ(Post(server, "2").status, 18);  // partial file
  const Reply big = Post(server, "3");
  EXPECT_EQ(big.status, 0);
  EXPECT_EQ(big.text, std::string(100000, 'x') + "\n200");
  EXPECT_EQ(Post(server, "4").text, "abc\n200");
}

TEST(HttpsServer, OptionalClientCertificateAndPlainHttp) {
  HttpsServerOptions o = Options();
  o.clientCert = "optional";
  HttpsServer optional(o);
  EXPECT_EQ(Post(optional, "x", "").text.substr(0, 1), "<");
  const auto reqs = optional.Requests(1);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(reqs[0].clientCert);

  HttpsServerOptions p;
  p.plain = true;
  HttpsServer plain(p);
  EXPECT_EQ(plain.Url("/a").substr(0, 7), "http://");
  EXPECT_EQ(Post(plain, "x", "").text.substr(0, 1), "<");
  ASSERT_EQ(plain.Requests(1).size(), 1u);
  EXPECT_EQ(plain.Requests()[0].tlsVersion, "");
}

TEST(HttpsServer, AnotherProgramPlugsInItsOwnHandler) {
  HttpsServerOptions o = Options({R"({"status": 203, "body": "script"})"});
  o.program = std::string(TRELM_TEST_DIR) + "/custom_handler.py";
  o.extraArgs = {"--prefix", "p"};
  HttpsServer server(o);
  EXPECT_EQ(Post(server, "abc").text, "custom:abc\n202");
  // Post has a fixed path, so this calls curl directly. Without -o, body and status share the
  // output: "script" then 203.
  const CommandResult r =
      RunCommand("curl -sk --max-time 20 -w '%{http_code}' --data-binary x --cert " +
                 Quote(Pki() / "cli.crt") + " --key " + Quote(Pki() / "cli.key") + " " +
                 Quote(server.Url("/scripted")));
  EXPECT_EQ(r.output, "script203");
  const auto reqs = server.Requests(2);
  ASSERT_EQ(reqs.size(), 2u);  // recorded like any other
  EXPECT_EQ(reqs[0].body, "abc");
  EXPECT_TRUE(reqs[1].clientCert);
}

TEST(HttpsServer, JsonReader) {
  // The raw string hands the escapes to the parser undecoded; the pair d83d, de00 must combine
  // into U+1F600, four bytes in UTF-8.
  const Json j = ParseJson(R"({"a": [1, -2.5e1, true, false, null], "b": "x\u00e9\"\\\n",)"
                           R"( "c": {"d": "\ud83d\ude00"}})");
  ASSERT_EQ(j["a"].items.size(), 5u);
  EXPECT_EQ(j["a"].items[1].number, -25);
  EXPECT_TRUE(j["a"].items[2].boolean);
  EXPECT_TRUE(j["a"].items[4].IsNull());
  EXPECT_EQ(j["b"].text, "x\xC3\xA9\"\\\n");
  EXPECT_EQ(j["c"]["d"].text, "\xF0\x9F\x98\x80");
  EXPECT_TRUE(j["missing"].IsNull());
  EXPECT_EQ(ParseJson(JsonQuote("a\"\\\r\x01")).text, "a\"\\\r\x01");
  for (const char* bad : {"", "{", "[1,", "\"abc", "{\"a\" 1}", "1 2", "tru"})
    EXPECT_THROW(ParseJson(bad), std::runtime_error) << bad;
}

}  // namespace
}  // namespace testsupport
