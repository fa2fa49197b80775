// The request objects of both Windows stacks, on their own.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "dfe/DFeHttp.h"
#include "dfe/ZefoWinReqResp.h"
#include "platform/net/Internet.h"
#include "tests/support/HttpsServer.h"

namespace dfe {
namespace {

using testsupport::HttpsServer;

// Runs the callable and returns the text of the EZefoWinReqResp it raises, or an empty string when
// nothing is raised, so comparing with "" asserts success. An exception of another type is not
// caught here and fails the test.
template <typename F>
std::string Erro(F&& f) {
  try {
    f();
  } catch (const EZefoWinReqResp& e) {
    return e.what();
  }
  return {};
}

// Codes with a known meaning get " - " and a text; the others, 0 among them, end after the number.
// The code is signed but printed as unsigned: -2146893802 + 4294967296 gives 2148073494.
TEST(ZefoWinReqResp, DescribeError) {
  TZefoWinINetReqResp r;
  struct Caso {
    int32_t codigo;
    const char* texto;
  } casos[] = {
      {12029, "Erro: 12029 - Conexão com o Servidor falhou"},
      {12002, "Erro: 12002 - TimeOut de Requisição"},
      {12186,
       "Erro: 12186 - Falha ao obter a Chave Privada do Certificado para comunicação segura"},
      {12001, "Erro: 12001"},
      {0, "Erro: 0"},
      {-2146893802, "Erro: 2148073494"},  // read as unsigned
      {223, "Erro: 223 - A resposta do servidor excede o limite de 64 MiB"},
  };
  for (const Caso& c : casos) EXPECT_EQ(r.DescribeError(c.codigo), c.texto);
}

// Data is filled before the base class refuses, so the request text can still be read after the
// failure.
TEST(ZefoWinReqResp, BaseClassDoesNotExecute) {
  TZefoWinReqResp r;
  std::stringstream resp;
  EXPECT_EQ(Erro([&] { r.Execute("x", resp); }),
            "Metodo \"Execute\" não implementado em TZefoWinReqResp");
  EXPECT_EQ(r.Data, "x");
}

TEST(ZefoWinReqResp, PlainHttpEmptyAnswerAndTheSecureProtocolTable) {
  testsupport::HttpsServerOptions o;
  o.plain = true;
  o.answers = {R"({"body": ""})"};
  HttpsServer server(o);
  TZefoWinINetReqResp inet;
  TZefoWinHTTPReqResp http;
  // The casts give both elements one pointer type; without them the braced list has no common type
  // to deduce and the loop does not compile.
  for (TZefoWinReqResp* r :
       {static_cast<TZefoWinReqResp*>(&inet), static_cast<TZefoWinReqResp*>(&http)}) {
    r->Url = server.Url("/a/b?c=d&e");
    r->MimeType = "text/xml";
    r->Charsets = "iso-8859-1";
    r->EncodeDataToUTF8 = true;
    // The old content shows that Execute empties the stream, even on the WinINet path, which then
    // raises.
    std::stringstream resp("antigo");
    // The input is the three bytes E7 E3 6F. As UTF-8 the first two become C3 A7 and C3 A3 while
    // the "o" stays, which makes the five bytes expected in Data and in the body the server
    // received.
    const std::string erro = Erro([&] { r->Execute(std::string("\xE7\xE3o"), resp); });
    // An empty answer fails the WinINet request only.
    EXPECT_EQ(erro, r == &inet ? "Erro: Requisição não enviada.\r\nErro: 0" : "");
    EXPECT_EQ(resp.str(), "");
    // The status is kept although the WinINet request raised: the server did answer, only without
    // a body.
    EXPECT_EQ(r->HTTPResultCode(), 200);
    EXPECT_EQ(r->Data, "\xC3\xA7\xC3\xA3o");  // converted from the 8-bit code page
  }
  const auto reqs = server.Requests(2);
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& q : reqs) {
    EXPECT_EQ(q.path, "/a/b?c=d&e");
    EXPECT_EQ(q.Header("Host"), server.Process().HostPort());
    EXPECT_EQ(q.Header("Content-Type"), "text/xml; charset=iso-8859-1");
    EXPECT_EQ(q.Header("Accept-Charset"), "iso-8859-1");
    EXPECT_EQ(q.body, "\xC3\xA7\xC3\xA3o");
  }

  // The LT_all mask is the five single masks joined (0xAA8) plus the bit 0x2000, which no single
  // row has. LT_SSHv2 yields that same mask.
  struct {
    TSSLType tipo;
    uint32_t flags;
  } tabela[] = {{LT_SSLv2, 0x08},    {LT_SSLv3, 0x20}, {LT_TLSv1, 0x80},  {LT_TLSv1_1, 0x200},
                {LT_TLSv1_2, 0x800}, {LT_all, 0x2AA8}, {LT_SSHv2, 0x2AA8}};
  for (const auto& t : tabela) EXPECT_EQ(ProtocolosDoSSLType(t.tipo), t.flags) << t.tipo;
}

TEST(ZefoWinReqResp, AddressSplit) {
  struct Caso {
    const char* url;
    const char* host;
    const char* porta;
    const char* caminho;
    const char* hostComPorta;
  } casos[] = {
      {"https://sefaz.example/ws/a.asmx", "sefaz.example", "443", "/ws/a.asmx", "sefaz.example"},
      {"HTTPS://h:8443/x?y=1", "h", "8443", "/x?y=1", "h:8443"},
      {"http://h:443/", "h", "443", "/", "h:443"},
      {"http://h", "h", "80", "/", "h"},
      {"h/p", "h", "80", "/p", "h"},
      {"https://user:senha@h:444/p", "h", "444", "/p", "h:444"},
      {"https://", "localhost", "443", "/", "localhost"},
      // An IPv6 literal keeps its brackets in the Host header, with or without a port.
      {"https://[::1]:9000/p", "::1", "9000", "/p", "[::1]:9000"},
      {"https://[::1]/p", "::1", "443", "/p", "[::1]"},
      {"http://[2001:db8::7]:80", "2001:db8::7", "80", "/", "[2001:db8::7]"},
      // The host ends at a query or a fragment as well.
      {"https://h?wsdl", "h", "443", "/?wsdl", "h"},
      {"https://h:8443?x=1/2", "h", "8443", "/?x=1/2", "h:8443"},
      {"https://sefaz.example?contato=ti@outro.example/p", "sefaz.example", "443",
       "/?contato=ti@outro.example/p", "sefaz.example"},
      {"http://user:senha@h#parte", "h", "80", "/#parte", "h"},
      // A scheme written inside the path or query is no scheme of the address.
      {"h/p?volta=https://outro.example/x", "h", "80", "/p?volta=https://outro.example/x", "h"},
      {"h:8080?volta=https://outro.example:443", "h", "8080", "/?volta=https://outro.example:443",
       "h:8080"},
  };
  for (const Caso& c : casos) {
    const net::TPartesURL p = net::SepararURL(c.url);
    EXPECT_EQ(p.host, c.host) << c.url;
    EXPECT_EQ(p.porta, c.porta) << c.url;
    EXPECT_EQ(p.caminho, c.caminho) << c.url;
    EXPECT_EQ(p.HostComPorta(), c.hostComPorta) << c.url;
  }
  // SepararURL does not reject a bad port itself; PortaNumerica returns false for zero, for values
  // above 65535 and for text that is not all digits.
  uint16_t porta = 0;
  for (const char* ruim :
       {"https://h:0/", "https://h:65536/", "https://h:8a/", "https://h:123456/"})
    EXPECT_FALSE(net::SepararURL(ruim).PortaNumerica(porta)) << ruim;
  // A colon with no digits after it counts as no port given.
  EXPECT_EQ(net::SepararURL("https://h:/x").porta, "443");
}

TEST(ZefoWinReqResp, AnswerAboveTheLimitIsAnError) {
  testsupport::HttpsServerOptions o;
  o.plain = true;
  // One byte past the limit is the smallest body that has to be refused.
  o.answers = {R"({"body_size": )" + std::to_string(net::kMaxResposta + 1) + "}"};
  HttpsServer server(o);
  TZefoWinINetReqResp inet;
  TZefoWinHTTPReqResp http;
  std::stringstream resp;
  inet.Url = http.Url = server.Url("/");
  EXPECT_EQ(Erro([&] { inet.Execute("x", resp); }),
            "Erro: Requisição não enviada.\r\nErro: 223 - A resposta do servidor excede o limite "
            "de 64 MiB");
  EXPECT_EQ(Erro([&] { http.Execute("x", resp); }),
            "Falha Recebendo Dados. Erro:Erro: 223 - A resposta do servidor excede o limite de "
            "64 MiB");
  // A caller never finds part of an oversized answer in the stream and so cannot take it for a
  // whole one.
  EXPECT_EQ(resp.str(), "");
}

TEST(ZefoWinReqResp, NobodyListeningIsAnError) {
  // A port nobody listens on: bound and released at once.
  testsupport::HttpsServerOptions o;
  o.plain = true;
  // Held by pointer so that the server can be destroyed in mid-test; its address has to be copied
  // out before that.
  auto server = std::make_unique<HttpsServer>(o);
  const std::string url = server->Url("/");
  server.reset();
  TZefoWinINetReqResp inet;
  TZefoWinHTTPReqResp http;
  std::stringstream resp;
  inet.Url = http.Url = url;
  EXPECT_EQ(Erro([&] { inet.Execute("x", resp); }),
            "Erro: Requisição não enviada.\r\nErro: 12029 - Conexão com o Servidor falhou");
  // The code outlives the exception, so a caller can branch on it instead of parsing the text. The
  // HTTP status stays 0 because no response arrived, unlike the 200 of an empty answer.
  EXPECT_EQ(inet.InternalErrorCode(), 12029);
  EXPECT_EQ(inet.HTTPResultCode(), 0);
  EXPECT_EQ(Erro([&] { http.Execute("x", resp); }),
            "Falha Recebendo Dados. Erro:Erro: 12029 - Conexão com o Servidor falhou");
}

}  // namespace
}  // namespace dfe
