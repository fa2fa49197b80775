// The facade's HTTP back ends against the python HTTPS test server (and CONNECT proxy).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dfe/DFeHttp.h"
#include "dfe/DFeSSL.h"
#include "fiscal/DFeException.h"
#include "platform/net/Internet.h"
#include "tests/dfe/TestSupport.h"
#include "tests/support/HttpsServer.h"

namespace dfe {
namespace {

using fiscal::EZefoDFeException;
using testsupport::HttpsServer;
using testsupport::HttpsServerOptions;

struct BackEnd {
  TSSLHttpLib lib;
  const char* nome;
  bool hostComPorta;    // the Host header carries a non-default port
  bool charsetDobrado;  // the Content-Type repeats the charset
  bool certificado;     // presents the client certificate of the PFX
  const char* agente;
};

const BackEnd kBackEnds[] = {
    {httpWinINet, "WinINet", true, true, true, "Zefo SOAP 1.2 Client"},
    {httpWinHttp, "WinHttp", true, true, true, "WinHTTP Zefo/1.0"},
    {httpIndy, "Indy", true, false, true, "SOAP 1.2 Zefo"},
    {httpOpenSSL, "OpenSSL", false, false, true, "Synapse OpenSSL Zefo/1.0"},
};

HttpsServerOptions Servidor(std::vector<std::string> respostas, bool exigeCertificado = true) {
  HttpsServerOptions o;
  o.cert = teste::ArquivoPki("ee_outro.crt");
  o.key = teste::ArquivoPki("outro.key");
  o.ca = teste::ArquivoPki("ca.crt");
  o.clientCert = exigeCertificado ? "required" : "optional";
  o.answers = std::move(respostas);
  return o;
}

// A plain HTTP server that answers every post with <ok/>.
HttpsServerOptions ServidorSemTls() {
  HttpsServerOptions o;
  o.plain = true;
  o.answers = {R"({"body": "<ok/>"})"};
  return o;
}

std::unique_ptr<TDFeSSL> Facade(const BackEnd& b, int timeout = 10000) {
  auto ssl = std::make_unique<TDFeSSL>();
  ssl->SetSSLCryptLib(cryOpenSSL);
  ssl->SetArquivoPFX(teste::ArquivoPki("ee_cn_aes.pfx"));
  ssl->SetSenha("senha123");
  ssl->SetSSLHttpLib(b.lib);
  ssl->SetUseCertificateHTTP(b.certificado);
  ssl->SetTimeOut(timeout);
  return ssl;
}

// The message of what `f` raised; empty when it raised nothing.
template <typename F>
std::string Erro(F&& f) {
  try {
    f();
  } catch (const EZefoDFeException& e) {
    return e.what();
  }
  return {};
}

TEST(DFeHttp, PostsTheEnvelopeAndReturnsTheAnswerBytesUnchanged) {
  // UTF-8, a byte that is no UTF-8, and line breaks: all must pass as they are.
  const std::string envelope =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope><x>Conhecimento de Transporte "
      "Eletr\xC3\xB4nico \xE2\x82\xAC \xFF\r\n</x></soap12:Envelope>";
  for (const BackEnd& b : kBackEnds) {
    SCOPED_TRACE(b.nome);
    HttpsServer server(Servidor({R"({"echo": true})"}, b.certificado));
    auto ssl = Facade(b);
    const std::string url = server.Url("/ws/CteRecepcao.asmx?x=1");
    EXPECT_EQ(ssl->Enviar(envelope, url, "http://www.portalfiscal.inf.br/cte/wsdl/CteRecepcao"),
              envelope);
    EXPECT_EQ(ssl->HTTPResultCode(), 200);
    const auto reqs = server.Requests(1);
    ASSERT_EQ(reqs.size(), 1u);
    const auto& r = reqs[0];
    EXPECT_EQ(r.path, "/ws/CteRecepcao.asmx?x=1");
    EXPECT_EQ(r.body, envelope);
    EXPECT_EQ(r.Header("Host"),
              b.hostComPorta ? server.Process().HostPort() : std::string("127.0.0.1"));
    EXPECT_EQ(r.Header("Content-Type"), b.charsetDobrado
                                            ? "application/soap+xml; charset=utf-8; charset=utf-8"
                                            : "application/soap+xml; charset=utf-8");
    EXPECT_EQ(r.Header("SOAPAction"), "\"http://www.portalfiscal.inf.br/cte/wsdl/CteRecepcao\"");
    EXPECT_EQ(r.HeaderCount("SOAPAction"), 1u);
    EXPECT_EQ(r.Header("User-Agent"), b.agente);
    EXPECT_EQ(r.clientCert, b.certificado);
    if (b.certificado) {
      EXPECT_EQ(r.certSerial, "1200AB");
      EXPECT_NE(r.certSubject.find("11222333000181"), std::string::npos);
    }
    // Without an action there is no header.
    ssl->Enviar("<a/>", url, "");
    ASSERT_EQ(server.Requests(2).size(), 2u);
    EXPECT_EQ(server.Requests()[1].HeaderCount("SOAPAction"), 0u);
  }
}

TEST(DFeHttp, StatusTablePerBackEnd) {
  const std::string fault =
      "<soap:Envelope><soap:Body><soap:Fault><soap:Reason><soap:Text xml:lang=\"pt\">Falha &amp; "
      "motivo</soap:Text></soap:Reason></soap:Fault></soap:Body></soap:Envelope>";
  struct Caso {
    int status;
    // Per back end, in the order of kBackEnds: the message raised, or empty when the body is
    // returned. %d stands for the internal code.
    const char* esperado[4];
  } casos[] = {
      {200, {"", "", "", ""}},
      {201, {"", "", "", ""}},
      {202, {"", "", "", ""}},
      // A refused answer's SOAP fault gives its reason.
      {203,
       {"Erro Interno: 0\r\nErro HTTP: 203\r\nSOAP Fault: Falha & motivo",
        "Erro Interno: 0\r\nErro HTTP: 203\r\nSOAP Fault: Falha & motivo", "",
        "Erro Interno: 0\r\nErro HTTP: 203\r\nSOAP Fault: Falha & motivo"}},
      {500,
       {"Erro Interno: 0\r\nErro HTTP: 500\r\nSOAP Fault: Falha & motivo",
        "Erro Interno: 0\r\nErro HTTP: 500\r\nSOAP Fault: Falha & motivo", "",
        "Erro Interno: 0\r\nErro HTTP: 500\r\nSOAP Fault: Falha & motivo"}},
  };
  std::vector<std::string> respostas;
  for (const Caso& c : casos)
    respostas.push_back(R"({"status": )" + std::to_string(c.status) + R"(, "body": )" +
                        testsupport::JsonQuote(fault) + "}");
  for (size_t i = 0; i < std::size(kBackEnds); ++i) {
    const BackEnd& b = kBackEnds[i];
    SCOPED_TRACE(b.nome);
    HttpsServer server(Servidor(respostas, b.certificado));
    auto ssl = Facade(b);
    for (const Caso& c : casos) {
      std::string resposta;
      const std::string erro = Erro([&] { resposta = ssl->Enviar("<a/>", server.Url("/"), "x"); });
      EXPECT_EQ(erro, c.esperado[i]) << c.status;
      EXPECT_EQ(resposta, erro.empty() ? fault : "") << c.status;
      EXPECT_EQ(ssl->HTTPResultCode(), c.status);
    }
  }
}

TEST(DFeHttp, TransportFailuresRaiseAndTheNextPostSucceeds) {
  for (const BackEnd& b : kBackEnds) {
    SCOPED_TRACE(b.nome);
    HttpsServer server(
        Servidor({R"({"delay": 2, "body": "lento"})", R"({"drop": true})",
                  R"({"body": "0123456789", "truncate": 4})",
                  R"({"body": "<html/>", "content_type": "text/html"})", R"({"body": "<ok/>"})"},
                 b.certificado));
    auto ssl = Facade(b, 500);
    const std::string url = server.Url("/ws");
    const std::string lento = Erro([&] { ssl->Enviar("<a/>", url, "x"); });
    EXPECT_NE(lento, "");
    if (b.lib == httpWinINet || b.lib == httpWinHttp) {
      EXPECT_NE(lento.find("Erro: 12002 - TimeOut de Requisição"), std::string::npos) << lento;
    }
    ssl->SetTimeOut(10000);
    EXPECT_NE(Erro([&] { ssl->Enviar("<a/>", url, "x"); }), "") << "dropped";
    EXPECT_NE(Erro([&] { ssl->Enviar("<a/>", url, "x"); }), "") << "cut short";
    const std::string html = Erro([&] { ssl->Enviar("<a/>", url, "x"); });
    // Only the class-library request refuses an HTML answer; the others return it.
    EXPECT_EQ(html.empty(), b.lib != httpIndy) << html;
    EXPECT_EQ(ssl->Enviar("<a/>", url, "x"), "<ok/>");
  }
}

TEST(DFeHttp, AnInterimStatusIsNeverTakenForTheAnswer) {
  // A server that switches protocols unasked: what follows is no answer to the post, whatever
  // it looks like.
  for (const BackEnd& b : kBackEnds) {
    SCOPED_TRACE(b.nome);
    HttpsServer server(
        Servidor({R"({"status": 101, "body": "<ok/>", "headers": [["Connection", "close"]]})"},
                 b.certificado));
    auto ssl = Facade(b);
    std::string resposta;
    const std::string erro = Erro([&] { resposta = ssl->Enviar("<a/>", server.Url("/"), "x"); });
    EXPECT_EQ(erro.rfind("Erro Interno: 0\r\nErro HTTP: 101", 0), 0u) << erro;
    EXPECT_EQ(resposta, "");
    EXPECT_EQ(ssl->HTTPResultCode(), 101);
  }
}

TEST(DFeHttp, AnAddressOfAnotherSchemeIsRefusedBeforeAnythingIsSent) {
  // A mistyped "https" must not turn into a post in clear text (without the client
  // certificate) to the same host and port.
  HttpsServer server(ServidorSemTls());
  const std::string hostPorta = server.Process().HostPort();
  for (const BackEnd& b : kBackEnds) {
    SCOPED_TRACE(b.nome);
    auto ssl = Facade(b);
    for (const std::string esquema : {"htps", "ftp", "file", "httpss", "ws"}) {
      const std::string url = esquema + "://" + hostPorta + "/ws";
      EXPECT_NE(Erro([&] { ssl->Enviar("<a/>", url, "x"); }), "") << url;
    }
    // Both known schemes in any case, and an address without one, still go out.
    EXPECT_EQ(ssl->Enviar("<a/>", "HTTP://" + hostPorta + "/ws", "x"), "<ok/>");
    EXPECT_EQ(ssl->Enviar("<a/>", hostPorta + "/ws", "x"), "<ok/>");
  }
  EXPECT_EQ(server.Requests(8).size(), 8u);
}

TEST(DFeHttp, AnIPv6ServerIsNamedInBracketsInTheHostHeader) {
  // The test server stands in as the proxy, so the post for an IPv6 address reaches it with the
  // Host header as sent.
  HttpsServer server(ServidorSemTls());
  size_t n = 0;
  for (const BackEnd& b : kBackEnds) {
    SCOPED_TRACE(b.nome);
    auto ssl = Facade(b);
    ssl->SetProxyHost("127.0.0.1");
    ssl->SetProxyPort(std::to_string(server.Port()));
    for (const char* url : {"http://[::1]:9000/ws", "http://[::1]/ws"}) {
      EXPECT_EQ(ssl->Enviar("<a/>", url, "x"), "<ok/>") << url;
      const auto reqs = server.Requests(++n);
      ASSERT_EQ(reqs.size(), n);
      const bool comPorta =
          b.hostComPorta && std::string_view(url).find(":9000") != std::string_view::npos;
      EXPECT_EQ(reqs.back().Header("Host"), comPorta ? "[::1]:9000" : "[::1]") << url;
    }
  }
}

TEST(DFeHttp, AQueryRightAfterTheHostBelongsToThePath) {
  HttpsServer server(ServidorSemTls());
  const std::string hostPorta = server.Process().HostPort();
  size_t n = 0;
  for (const BackEnd& b : kBackEnds) {
    SCOPED_TRACE(b.nome);
    auto ssl = Facade(b);
    // An "@" in the query names no user: the post goes to the host before it.
    EXPECT_EQ(ssl->Enviar("<a/>", "http://" + hostPorta + "?wsdl&contato=ti@outro.example", "x"),
              "<ok/>");
    const auto reqs = server.Requests(++n);
    ASSERT_EQ(reqs.size(), n);
    EXPECT_EQ(reqs.back().path, "/?wsdl&contato=ti@outro.example");
    EXPECT_EQ(reqs.back().Header("Host"), b.hostComPorta ? hostPorta : std::string("127.0.0.1"));
    // Nor does an address written in the query of one without a scheme.
    EXPECT_EQ(ssl->Enviar("<a/>", hostPorta + "/ws?volta=https://outro.example/x", "x"), "<ok/>");
    ASSERT_EQ(server.Requests(++n).size(), n);
    EXPECT_EQ(server.Requests().back().path, "/ws?volta=https://outro.example/x");
  }
}

TEST(DFeHttp, MissingClientCertificateRaisesAndTheNextPostSucceeds) {
  for (const BackEnd& b : kBackEnds) {
    if (!b.certificado) continue;
    SCOPED_TRACE(b.nome);
    HttpsServer server(Servidor({R"({"body": "<ok/>"})"}));
    auto ssl = Facade(b);
    ssl->SetUseCertificateHTTP(false);
    EXPECT_NE(Erro([&] { ssl->Enviar("<a/>", server.Url("/"), "x"); }), "");
    ssl->SetUseCertificateHTTP(true);
    EXPECT_EQ(ssl->Enviar("<a/>", server.Url("/"), "x"), "<ok/>");
  }
}

TEST(DFeHttp, TlsVersionFollowsTheChoice) {
  struct Caso {
    TSSLHttpLib lib;
    TSSLType tipo;
    const char* versao;
  } casos[] = {{httpWinHttp, LT_TLSv1_2, "TLSv1.2"},
               {httpWinHttp, LT_all, "TLSv1.3"},
               {httpOpenSSL, LT_TLSv1_2, "TLSv1.2"},
               {httpOpenSSL, LT_all, "TLSv1.3"},
               {httpWinINet, LT_TLSv1_2, "TLSv1.3"}};  // WinINet ignores the choice
  HttpsServer server(Servidor({R"({"body": "<ok/>"})"}, false));
  size_t n = 0;
  for (const Caso& c : casos) {
    const BackEnd* b = nullptr;
    for (const BackEnd& x : kBackEnds)
      if (x.lib == c.lib) b = &x;
    auto ssl = Facade(*b);
    ssl->SetSSLType(c.tipo);
    EXPECT_EQ(ssl->Enviar("<a/>", server.Url("/"), "x"), "<ok/>");
    const auto reqs = server.Requests(++n);
    ASSERT_EQ(reqs.size(), n);
    EXPECT_EQ(reqs.back().tlsVersion, c.versao) << b->nome << " " << TSSLTypeParaStr(c.tipo);
  }
  // TLS 1.0 alone finds no server of today.
  auto ssl = Facade(kBackEnds[1]);
  ssl->SetSSLType(LT_TLSv1);
  EXPECT_NE(Erro([&] { ssl->Enviar("<a/>", server.Url("/"), "x"); }), "");
}

TEST(DFeHttp, OpenSSLRefusesProtocolsTheLibraryLacks) {
  auto ssl = Facade(kBackEnds[3]);
  for (TSSLType tipo : {LT_SSLv2, LT_SSLv3, LT_SSHv2}) {
    ssl->SetSSLType(tipo);
    EXPECT_EQ(Erro([&] { ssl->Enviar("<a/>", "https://127.0.0.1:1/", "x"); }),
              net::VersaoTLS() + ", não suporta " + TSSLTypeParaStr(tipo));
  }
  EXPECT_EQ(net::VersaoTLS().rfind("OpenSSL 3", 0), 0u);
}

TEST(DFeHttp, ProxyCredentialsGoToTheProxyAndAnEmptyHostGoesDirect) {
  for (const BackEnd& b : kBackEnds) {
    if (b.lib == httpWinHttp) continue;  // its request gives the proxy no credentials
    SCOPED_TRACE(b.nome);
    HttpsServer server(Servidor({R"({"body": "<ok/>"})"}, b.certificado));
    testsupport::ConnectProxy proxy("ana:s3gr3d0");
    auto ssl = Facade(b);
    ssl->SetProxyHost("127.0.0.1");
    ssl->SetProxyPort(std::to_string(proxy.Port()));
    ssl->SetProxyUser("ana");
    ssl->SetProxyPass("s3gr3d0");
    EXPECT_EQ(ssl->Enviar("<a/>", server.Url("/"), "x"), "<ok/>");
    size_t aceitos = 0;
    for (const auto& j : proxy.Records(1)) aceitos += j["accepted"].boolean ? 1 : 0;
    EXPECT_EQ(aceitos, 1u);

    ssl->SetProxyHost("");
    EXPECT_EQ(ssl->Enviar("<a/>", server.Url("/"), "x"), "<ok/>");
    const auto reqs = server.Requests(2);
    ASSERT_EQ(reqs.size(), 2u);
    for (const auto& r : reqs) {
      EXPECT_EQ(r.HeaderCount("Proxy-Authorization"), 0u);
      EXPECT_EQ(r.HeaderCount("Authorization"), 0u);
      EXPECT_EQ(r.body.find("s3gr3d0"), std::string::npos);
    }
    // The second post never reached the proxy.
    size_t conexoes = 0;
    for (const auto& j : proxy.Records()) conexoes += j["accepted"].boolean ? 1 : 0;
    EXPECT_EQ(conexoes, 1u);
  }
}

}  // namespace
}  // namespace dfe
