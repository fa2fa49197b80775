// Login to a local SMTP server that demands it: the right user and password pass and the
// message goes; a wrong password is refused with the server's 535. A step that fails on this
// side carries no reply of the server.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/mail/SmtpSend.h"
#include "tests/support/HostileServer.h"
#include "tests/support/TestSupport.h"

namespace {

// A resolver whose servers never answer, for names under "lento.test": their lookup waits until
// the test lets it go (at most a minute) and then finds nothing. Other names are looked up by
// the system. The lock and its condition outlive the tests, for a lookup still waiting when the
// program ends.
struct ResolvedorLento {
  std::mutex lock;
  std::condition_variable solto;
  bool soltar = false;
};

ResolvedorLento& Lento() {
  static auto* lento = new ResolvedorLento;
  return *lento;
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** res) {
  using Sistema = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto sistema = reinterpret_cast<Sistema>(dlsym(RTLD_NEXT, "getaddrinfo"));
  const std::string_view nome = node ? node : "";
  const bool literal = hints && (hints->ai_flags & AI_NUMERICHOST);
  if (!literal && nome.ends_with(".lento.test")) {
    ResolvedorLento& lento = Lento();
    std::unique_lock lock(lento.lock);
    lento.solto.wait_for(lock, std::chrono::minutes(1), [&] { return lento.soltar; });
    return EAI_AGAIN;
  }
  return sistema(node, service, hints, res);
}

namespace mail {
namespace {

TEST(SmtpSend, LogsInWithUserAndPasswordAndIsRefusedAWrongOne) {
  testsupport::ScratchDir caixa;
  testsupport::LocalServer servidor(
      testsupport::SmtpServerArgs(caixa.Path(), {"--auth", "usuário:s3nha ç"}));
  struct {
    const char* senha;
    bool aceita;
  } casos[] = {{"s3nha ç", true}, {"s3nha c", false}};
  for (const auto& caso : casos) {
    TSMTPSend smtp;
    smtp.TargetPort = std::to_string(servidor.Port());
    smtp.Timeout = smtp.ConnectionTimeout = 10000;
    smtp.UserName = "usuário";
    smtp.Password = caso.senha;
    EXPECT_EQ(smtp.Login(), caso.aceita) << caso.senha << ": " << smtp.LastError;
    if (!caso.aceita) {
      EXPECT_EQ(smtp.ResultCode, 535) << smtp.LastError;
      continue;
    }
    ASSERT_TRUE(smtp.MailFrom("a@exemplo.test", 10)) << smtp.LastError;
    ASSERT_TRUE(smtp.MailTo("b@exemplo.test")) << smtp.LastError;
    ASSERT_TRUE(smtp.MailData("Subject: t\r\n\r\nola\r\n")) << smtp.LastError;
    smtp.Logout();
    // The server records who logged in (JSON escapes the accented letter).
    EXPECT_NE(testsupport::ReadFile(caixa.Path() / "1.json").find("\"login\": \"usu\\u00e1rio\""),
              std::string::npos);
  }
}

// Servers write the EHLO line of their methods in several ways: any letter case, and the
// "AUTH=" form of servers older than the extension's standard. Each is understood.
TEST(SmtpSend, LogsInWhateverFormTheServerOffersItsMethodsIn) {
  for (const char* linha : {"AUTH=LOGIN", "auth=plain login", "AUTH LOGIN", "Auth Plain"}) {
    SCOPED_TRACE(linha);
    testsupport::ScratchDir caixa;
    testsupport::LocalServer servidor(testsupport::SmtpServerArgs(
        caixa.Path(), {"--auth", "usuario:s3nha", "--auth-line", linha}));
    TSMTPSend smtp;
    smtp.TargetPort = std::to_string(servidor.Port());
    smtp.Timeout = smtp.ConnectionTimeout = 10000;
    smtp.UserName = "usuario";
    smtp.Password = "s3nha";
    EXPECT_TRUE(smtp.Login()) << smtp.LastError;
    EXPECT_EQ(smtp.ResultCode, 235);
    servidor.Stop();
    EXPECT_EQ(testsupport::ReadFile(caixa.Path() / "logins.txt"), "usuario\n");
  }
}

// A step refused before anything reached the server, or cut by the server closing the connection,
// is a local failure: ResultCode is 0, not the code of the reply an earlier step received (a
// 250 would read as success, a 354 as a message still under way).
TEST(SmtpSend, AFailureOnThisSideCarriesNoEarlierReply) {
  testsupport::ScratchDir caixa;
  testsupport::LocalServer servidor(testsupport::SmtpServerArgs(caixa.Path()));
  testsupport::HostileServerOptions o;
  o.mode = "smtp-cut-data";
  testsupport::HostileServer cortado(o);
  const auto conectar = [](TSMTPSend& smtp, int porta) {
    smtp.TargetPort = std::to_string(porta);
    smtp.Timeout = smtp.ConnectionTimeout = 10000;
    return smtp.Login();
  };
  const struct {
    const char* caso;
    int porta;
    std::function<bool(TSMTPSend&)> passo;
    const char* erro;
  } casos[] = {
      {"sender with a bracket", servidor.Port(),
       [](TSMTPSend& s) { return s.MailFrom("a@x.test>", 10); }, "invalid sender address"},
      {"recipient with a line break", servidor.Port(),
       [](TSMTPSend& s) { return s.MailFrom("a@x.test", 10) && s.MailTo("b@x.test\r\nRSET"); },
       "invalid recipient address"},
      {"login to a server without AUTH", cortado.Port(),
       [](TSMTPSend& s) {
         s.UserName = "usuario";
         s.Password = "senha";
         return s.Login();
       },
       "the server offers no known authentication method"},
      {"message cut by the server", cortado.Port(),
       [](TSMTPSend& s) {
         return s.MailFrom("a@x.test", 10) && s.MailTo("b@x.test") &&
                s.MailData("Subject: t\r\n\r\n" + std::string(1 << 20, 'a') + "\r\n");
       },
       nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    TSMTPSend smtp;
    ASSERT_TRUE(conectar(smtp, c.porta)) << smtp.LastError;
    EXPECT_FALSE(c.passo(smtp));
    if (c.erro) EXPECT_EQ(smtp.LastError, c.erro);
    EXPECT_EQ(smtp.ResultCode, 0) << smtp.LastError;
    EXPECT_EQ(smtp.ResultString, "");
  }
}

// Servers here often answer in an 8-bit code page ("Usuário" in Latin-1). The reply's text, which
// goes into the error a failed send shows and logs, reads as the letters it holds, and a reply
// in UTF-8 stays as it is.
TEST(SmtpSend, AReplyInAnEightBitCodePageReadsAsItsLetters) {
  const struct {
    const char* encoding;
    const char* texto;
  } casos[] = {
      {"utf-8", "Usuário não encontrado 😀"},
      {"latin-1", "Usuário não encontrado"},
      {"cp1252", "Caixa “cheia” – tente à noite"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.encoding);
    testsupport::ScratchDir pasta;
    testsupport::HostileServerOptions o;
    o.mode = "smtp-script";
    o.dir = pasta.Path().string();
    o.script = std::string(R"({"ENCODING": ")") + c.encoding + R"(", "RCPT": ["550-5.1.1 )" +
               c.texto + R"(\r\n550 5.1.1 )" + c.texto + R"(\r\n"]})";
    testsupport::HostileServer servidor(o);
    TSMTPSend smtp;
    smtp.TargetPort = std::to_string(servidor.Port());
    smtp.Timeout = smtp.ConnectionTimeout = 10000;
    ASSERT_TRUE(smtp.Login()) << smtp.LastError;
    ASSERT_TRUE(smtp.MailFrom("a@x.test", 10)) << smtp.LastError;
    EXPECT_FALSE(smtp.MailTo("b@x.test"));
    EXPECT_EQ(smtp.ResultCode, 550);
    const std::string linha = std::string("5.1.1 ") + c.texto;
    EXPECT_EQ(smtp.ResultString, linha + "\r\n" + linha);
    EXPECT_EQ(smtp.LastError, "server replied 550 " + linha + "\r\n" + linha);
  }
}

// A big message on a slow link that keeps taking it goes, however long the whole of it takes:
// the time-out bounds each wait for the server to take more, not the message. So under TLS.
TEST(SmtpSend, ABigMessageGoesOverASlowLinkWhileItKeepsMoving) {
  testsupport::ScratchDir pki;
  const testsupport::CommandResult certificado = testsupport::RunCommand(
      "cd " + testsupport::Quote(pki.Path().string()) +
      " && export OPENSSL_CONF=/dev/null && openssl req -x509 -newkey ec -pkeyopt "
      "ec_paramgen_curve:prime256v1 -nodes -keyout srv.key -out srv.crt -days 30 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
      "-addext basicConstraints=critical,CA:true");
  ASSERT_EQ(certificado.status, 0) << certificado.output;
  // At the server's pace (64 KiB every 10 ms at most) the message takes well over the time-out
  // in all, in steps far shorter than it.
  std::string mensagem = "Subject: anexo grande\r\n\r\n";
  while (mensagem.size() < (16u << 20)) mensagem += std::string(998, 'A') + "\r\n";
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    testsupport::HostileServerOptions o;
    o.mode = "smtp-slow-data";
    o.interval = 0.01;
    o.size = 64 << 10;
    if (tls) {
      o.cert = pki / "srv.crt";
      o.key = pki / "srv.key";
    }
    testsupport::HostileServer lento(o);
    TSMTPSend smtp;
    smtp.TargetPort = std::to_string(lento.Port());
    smtp.FullSSL = tls;
    smtp.CAFile = pki / "srv.crt";
    smtp.Timeout = smtp.ConnectionTimeout = 1500;
    ASSERT_TRUE(smtp.Login()) << smtp.LastError;
    ASSERT_TRUE(smtp.MailFrom("a@x.test", mensagem.size())) << smtp.LastError;
    ASSERT_TRUE(smtp.MailTo("b@x.test")) << smtp.LastError;
    EXPECT_TRUE(smtp.MailData(mensagem)) << smtp.LastError;
    EXPECT_EQ(smtp.ResultString, "taken " + std::to_string(mensagem.size() + 3) + " bytes");
    smtp.Logout();
  }
}

// A host name is looked up within the connection's time-out: a resolver that never answers fails
// the login with a time-out instead of holding it for as long as the system's resolver retries.
// A name the resolver answers connects as before.
TEST(SmtpSend, AHostNameIsLookedUpWithinTheConnectionTimeOut) {
  testsupport::ScratchDir caixa;
  testsupport::LocalServer servidor(testsupport::SmtpServerArgs(caixa.Path()));
  const struct {
    const char* host;
    const char* erro;  // nullptr: the login goes
  } casos[] = {
      {"localhost", nullptr},
      {"smtp.lento.test", "cannot resolve smtp.lento.test: time-out"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.host);
    TSMTPSend smtp;
    smtp.TargetHost = c.host;
    smtp.TargetPort = std::to_string(servidor.Port());
    smtp.ConnectionTimeout = 1000;
    smtp.Timeout = 10000;
    EXPECT_EQ(smtp.Login(), c.erro == nullptr) << smtp.LastError;
    if (c.erro) EXPECT_EQ(smtp.LastError, c.erro);
  }
  ResolvedorLento& lento = Lento();
  std::lock_guard lock(lento.lock);
  lento.soltar = true;
  lento.solto.notify_all();
}

// A server that refuses a message while it is being sent (too big, a virus found) says why and
// closes without taking the rest: the failure carries its reply, not the connection it broke.
TEST(SmtpSend, AMessageRefusedWhileUnderWayFailsWithTheServersReply) {
  std::string grande = "Subject: anexo\r\n\r\n";
  while (grande.size() < (8u << 20)) grande += std::string(998, 'A') + "\r\n";
  const struct {
    const char* caso;
    const char* roteiro;
    int codigo;
    const char* texto;
  } casos[] = {
      {"refused", R"({"EARLY": ["552 5.3.4 Message too big\r\n"]})", 552, "5.3.4 Message too big"},
      {"refused over two lines", R"({"EARLY": ["554-5.7.1 Virus found\r\n554 5.7.1 Eicar\r\n"]})",
       554, "5.7.1 Virus found\r\n5.7.1 Eicar"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    testsupport::HostileServerOptions o;
    o.mode = "smtp-script";
    o.script = c.roteiro;
    testsupport::HostileServer servidor(o);
    TSMTPSend smtp;
    smtp.TargetPort = std::to_string(servidor.Port());
    smtp.Timeout = smtp.ConnectionTimeout = 10000;
    ASSERT_TRUE(smtp.Login()) << smtp.LastError;
    ASSERT_TRUE(smtp.MailFrom("a@x.test", grande.size())) << smtp.LastError;
    ASSERT_TRUE(smtp.MailTo("b@x.test")) << smtp.LastError;
    EXPECT_FALSE(smtp.MailData(grande));
    EXPECT_EQ(smtp.ResultCode, c.codigo) << smtp.LastError;
    EXPECT_EQ(smtp.ResultString, c.texto);
    EXPECT_EQ(smtp.LastError,
              std::string("server replied ") + std::to_string(c.codigo) + " " + c.texto);
  }
}

}  // namespace
}  // namespace mail
