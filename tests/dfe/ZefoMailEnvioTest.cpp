// Sending through the mail component to the local SMTP test server: what a refused step raises,
// and what a login under TLS asks of the server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "MailTestSupport.h"
#include "dfe/ZefoMail.h"
#include "platform/rtl/Exception.h"
#include "tests/support/HostileServer.h"
#include "tests/support/TestSupport.h"

namespace dfe {
namespace {

// The tests' SMTP server keeping its mail in `caixa`, with the given further arguments.
std::vector<std::string> ServidorSmtp(const testsupport::ScratchDir& caixa,
                                      std::vector<std::string> mais) {
  return testsupport::SmtpServerArgs(caixa.Path(), std::move(mais));
}

// A one-line message from emitente@x.test to destino@x.test through `servidor`.
void Preparar(TZefoMail& m, const testsupport::LocalServer& servidor) {
  m.Port = std::to_string(servidor.Port());
  m.TimeOut = 10000;
  m.From = "emitente@x.test";
  m.AddAddress("destino@x.test");
  m.Subject = "CT-e";
  m.AltBody().Add("corpo");
}

// "sent", or the text the send raised (which is also the last SMTP error).
std::string Enviar(TZefoMail& m) {
  try {
    m.Send(false);
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(m.GetLastSmtpError(), e.what());
    return e.what();
  }
  return "sent";
}

// The text raised by a send to a server that refuses one step, with three tries per step.
std::string ErroDoEnvio(const std::string& recusa, testsupport::ScratchDir& caixa) {
  testsupport::LocalServer servidor(ServidorSmtp(caixa, {"--refuse", recusa}));
  TZefoMail m;
  Preparar(m, servidor);
  m.Attempts = 3;
  return Enviar(m);
}

// A step whose later tries can only fail otherwise (a DATA after the server refused the message
// and forgot its recipients, a RCPT refused again) names the server's refusal, not what the later
// tries met.
TEST(ZefoMailEnvio, ARefusedStepNamesTheServersFirstAnswer) {
  const struct {
    const char* recusa;
    const char* erro;
  } casos[] = {
      {"MESSAGE:5",
       "SMTP Error: Unable to send Mail data. (server replied 451 4.3.0 Message refused for the "
       "test)"},
      {"RCPT:5",
       "SMTP Error: Unable to send MailTo. (server replied 451 4.3.0 Refused for the test)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.recusa);
    testsupport::ScratchDir caixa;
    EXPECT_EQ(ErroDoEnvio(c.recusa, caixa), c.erro);
  }
}

// Once the server has accepted the message, a refused QUIT is no failure: the message was
// delivered, the steps run to the end and the user is not led to send it again.
TEST(ZefoMailEnvio, ARefusedLogoutAfterTheMessageWasAcceptedIsNoFailure) {
  testsupport::ScratchDir caixa;
  testsupport::LocalServer servidor(ServidorSmtp(caixa, {"--refuse", "QUIT:5"}));
  TZefoMail m;
  Preparar(m, servidor);
  std::vector<TMailStatus> passos;
  bool depois = false;
  m.OnMailProcess = [&](const TZefoMail&, TMailStatus s) { passos.push_back(s); };
  m.OnAfterMailProcess = [&](TZefoMail&) { depois = true; };
  EXPECT_NO_THROW(m.Send(false));
  servidor.Stop();
  using enum TMailStatus;
  EXPECT_EQ(passos, (std::vector<TMailStatus>{pmsStartProcess, pmsConfigHeaders, pmsAddingMimeParts,
                                              pmsLoginSMTP, pmsStartSends, pmsSendTo, pmsSendData,
                                              pmsLogoutSMTP, pmsDone}));
  EXPECT_TRUE(depois);
  EXPECT_EQ(m.GetLastSmtpError(), "");
  EXPECT_TRUE(std::filesystem::exists(caixa.Path() / "1.eml"));
  EXPECT_FALSE(std::filesystem::exists(caixa.Path() / "2.eml"));
}

// A recipient text as mail programs write it, with a comma inside the quoted name or in a
// comment, reaches its one recipient under that name; the entries around it go as well.
TEST(ZefoMailEnvio, ACommaInAQuotedNameStaysInTheName) {
  testsupport::ScratchDir caixa;
  testsupport::LocalServer servidor(ServidorSmtp(caixa, {}));
  TZefoMail m;
  m.Port = std::to_string(servidor.Port());
  m.TimeOut = 10000;
  m.From = "emitente@x.test";
  m.AddAddress("\"Silva, João\" <joao@x.test>, b@x.test");
  m.AddCC("\"Costa; Ana\" <ana@x.test>");
  m.AddCC("rui@x.test (Rui, Filial SP)");
  m.AddBCC("oculta@x.test (Costa, Ana)");
  m.AltBody().Add("corpo");
  EXPECT_EQ(Enviar(m), "sent");
  servidor.Stop();
  const std::string json = testsupport::ReadFile(caixa.Path() / "1.json");
  EXPECT_NE(json.find("\"rcpt_tos\": [\"joao@x.test\", \"b@x.test\", \"ana@x.test\", "
                      "\"rui@x.test\", \"oculta@x.test\"]"),
            std::string::npos)
      << json;
  const teste::MailFacts lida = teste::DescribeMail(testsupport::ReadFile(caixa.Path() / "1.eml"));
  EXPECT_EQ(lida.Addresses("To"), (std::vector<std::vector<std::string>>{
                                      {"Silva, João", "joao@x.test"}, {"", "b@x.test"}}));
  EXPECT_EQ(lida.Addresses("Cc"),
            (std::vector<std::vector<std::string>>{{"Costa; Ana", "ana@x.test"},
                                                   {"Rui, Filial SP", "rui@x.test"}}));
}

// A person named in To and again in CC or BCC, or twice in one list (a document's recipient also
// kept as the office's copy), is one recipient: the server is asked for each address once and
// delivers one copy, whatever the letter case of its domain. The headers keep what was written.
TEST(ZefoMailEnvio, AnAddressGivenTwiceIsSentOneCopy) {
  testsupport::ScratchDir caixa;
  testsupport::LocalServer servidor(ServidorSmtp(caixa, {}));
  TZefoMail m;
  m.Port = std::to_string(servidor.Port());
  m.TimeOut = 10000;
  m.From = "emitente@x.test";
  m.AddAddress("joao@x.test; b@x.test; joao@x.test");
  m.AddCC("Joao <joao@X.Test>");
  m.AddCC("Ana <ana@x.test>");
  m.AddBCC("b@x.test; ana@x.test; Joao@x.test");
  m.AltBody().Add("corpo");
  EXPECT_EQ(Enviar(m), "sent");
  servidor.Stop();
  const std::string json = testsupport::ReadFile(caixa.Path() / "1.json");
  EXPECT_NE(json.find("\"rcpt_tos\": [\"joao@x.test\", \"b@x.test\", \"ana@x.test\", "
                      "\"Joao@x.test\"]"),
            std::string::npos)
      << json;
  const teste::MailFacts lida = teste::DescribeMail(testsupport::ReadFile(caixa.Path() / "1.eml"));
  using Lista = std::vector<std::vector<std::string>>;
  EXPECT_EQ(lida.Addresses("To"),
            (Lista{{"", "joao@x.test"}, {"", "b@x.test"}, {"", "joao@x.test"}}));
  EXPECT_EQ(lida.Addresses("Cc"), (Lista{{"Joao", "joao@X.Test"}, {"Ana", "ana@x.test"}}));
}

// A recipient entry without an address (a name with empty brackets, a name or a comment alone)
// is no one the server can be asked for: the send fails before connecting and names the entry,
// instead of going to the others as if everyone had it. The composed message stays.
TEST(ZefoMailEnvio, AnEntryWithoutAnAddressStopsTheSendBeforeConnecting) {
  const struct {
    const char* caso;
    void (*compoe)(TZefoMail&);
    const char* erro;
  } casos[] = {
      {"To, a name only", [](TZefoMail& m) { m.AddAddress("", "Fulano de Tal"); },
       "Mail Error: no address in an entry of the To list: \"Fulano de Tal\" <>"},
      {"CC, empty brackets", [](TZefoMail& m) { m.AddCC("Ana <>"); },
       "Mail Error: no address in an entry of the CC list: Ana <>"},
      {"BCC, a comment alone", [](TZefoMail& m) { m.AddBCC("b@x.test; (Financeiro)"); },
       "Mail Error: no address in an entry of the BCC list:  (Financeiro)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    testsupport::ScratchDir caixa;
    testsupport::LocalServer servidor(ServidorSmtp(caixa, {}));
    TZefoMail m;
    Preparar(m, servidor);
    c.compoe(m);
    bool conectou = false;
    m.OnMailProcess = [&](const TZefoMail&, TMailStatus s) {
      conectou = conectou || s == TMailStatus::pmsLoginSMTP;
    };
    std::string erro = "sent";
    try {
      m.Send(false);
    } catch (const rtl::Exception& e) {
      erro = e.what();
    }
    servidor.Stop();
    EXPECT_EQ(erro, c.erro);
    EXPECT_FALSE(conectou);
    EXPECT_FALSE(std::filesystem::exists(caixa.Path() / "1.json"));
    EXPECT_EQ(m.Subject, "CT-e");
    EXPECT_EQ(m.AltBody().Count(), 1);
  }
}

// Domains written in their own letters go to the server in their ASCII form, as the headers
// write them: a server that takes no UTF-8 in its commands refuses them otherwise.
TEST(ZefoMailEnvio, DomainsBeyondAsciiTravelInTheirAsciiForm) {
  testsupport::ScratchDir caixa;
  testsupport::LocalServer servidor(ServidorSmtp(caixa, {}));
  TZefoMail m;
  m.Port = std::to_string(servidor.Port());
  m.TimeOut = 10000;
  m.From = "emitente@transportes.açaí.test";
  m.AddAddress("Fulano <fulano@exemplo.테스트>");
  m.AddCC("ana@são-paulo.com.br");
  m.AddBCC("oculto@exemplo.테스트");
  m.AltBody().Add("corpo");
  EXPECT_EQ(Enviar(m), "sent");
  servidor.Stop();
  const std::string json = testsupport::ReadFile(caixa.Path() / "1.json");
  EXPECT_NE(json.find("\"mail_from\": \"emitente@transportes.xn--aa-4iaz.test\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"rcpt_tos\": [\"fulano@exemplo.xn--9t4b11yi5a\", "
                      "\"ana@xn--so-paulo-rza.com.br\", \"oculto@exemplo.xn--9t4b11yi5a\"]"),
            std::string::npos)
      << json;
  const teste::MailFacts lida = teste::DescribeMail(testsupport::ReadFile(caixa.Path() / "1.eml"));
  using Lista = std::vector<std::vector<std::string>>;
  EXPECT_EQ(lida.Addresses("From"), (Lista{{"", "emitente@transportes.xn--aa-4iaz.test"}}));
  EXPECT_EQ(lida.Addresses("To"), (Lista{{"Fulano", "fulano@exemplo.xn--9t4b11yi5a"}}));
  EXPECT_EQ(lida.Addresses("Cc"), (Lista{{"", "ana@xn--so-paulo-rza.com.br"}}));
}

// A message without a sender is refused or bounced: with From left empty (the workstation has no
// field for it), the login's user name stands in when it is an e-mail address, in MAIL FROM and
// in the From header; a From that is set, or a user name that is no address, is kept as before.
TEST(ZefoMailEnvio, AnEmptyFromTakesTheLoginWhenItIsAnAddress) {
  const struct {
    const char* from;
    const char* fromName;
    const char* usuario;
    const char* mailFrom;            // as the server got it
    std::vector<std::string> autor;  // the From header as a reader reads it: name, address
  } casos[] = {
      {"", "", "cte@transportes.test", "cte@transportes.test", {"", "cte@transportes.test"}},
      {"",
       "Transportes Ltda",
       "cte@transportes.test",
       "cte@transportes.test",
       {"Transportes Ltda", "cte@transportes.test"}},
      {"emitente@x.test", "", "cte@transportes.test", "emitente@x.test", {"", "emitente@x.test"}},
      {"", "", "usuario", "<>", {}},  // the null sender, as the server records it
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.from) + " " + c.usuario);
    testsupport::ScratchDir caixa;
    testsupport::LocalServer servidor(
        ServidorSmtp(caixa, {"--auth", std::string(c.usuario) + ":s3nha"}));
    TZefoMail m;
    Preparar(m, servidor);
    m.Username = c.usuario;
    m.Password = "s3nha";
    m.From = c.from;
    m.FromName = c.fromName;
    EXPECT_NO_THROW(m.Send(false));
    servidor.Stop();
    EXPECT_EQ(m.From, c.from);  // the setting itself is left as it was
    const std::string json = testsupport::ReadFile(caixa.Path() / "1.json");
    EXPECT_NE(json.find("\"mail_from\": \"" + std::string(c.mailFrom) + "\""), std::string::npos)
        << json;
    const auto autores =
        teste::DescribeMail(testsupport::ReadFile(caixa.Path() / "1.eml")).Addresses("From");
    if (c.autor.empty()) {
      EXPECT_TRUE(autores.empty());
    } else {
      EXPECT_EQ(autores, std::vector<std::vector<std::string>>{c.autor});
    }
  }
}

// A server certificate for 127.0.0.1 in `pasta` (srv.crt, srv.key), its own trust anchor.
void CertificadoDoServidor(const testsupport::ScratchDir& pasta) {
  const testsupport::CommandResult r = testsupport::RunCommand(
      "cd " + testsupport::Quote(pasta.Path().string()) +
      " && export OPENSSL_CONF=/dev/null && openssl req -x509 -newkey ec -pkeyopt "
      "ec_paramgen_curve:prime256v1 -nodes -keyout srv.key -out srv.crt -days 30 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
      "-addext basicConstraints=critical,CA:true");
  ASSERT_EQ(r.status, 0) << r.output;
}

// With SetTLS, a login goes only under TLS: a server that offers no STARTTLS never sees the
// user name or the password, and nothing is sent. Without a login the message still goes, as
// TLS is taken only where the server offers it.
TEST(ZefoMailEnvio, ALoginAskedUnderTlsIsNeverSentInClear) {
  testsupport::ScratchDir pki;
  ASSERT_NO_FATAL_FAILURE(CertificadoDoServidor(pki));
  const struct {
    const char* tls;
    const char* usuario;
    const char* resultado;
    bool comTls;  // as the server saw the message
  } casos[] = {
      {"none", "emitente@x.test",
       "SMTP Error: Unable to Login. (the server does not offer STARTTLS; the login is not sent "
       "without TLS)",
       false},
      {"starttls", "emitente@x.test", "sent", true},
      {"none", "", "sent", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.tls) + " " + c.usuario);
    testsupport::ScratchDir caixa;
    std::vector<std::string> mais = {"--tls",         c.tls,   "--cert",
                                     pki / "srv.crt", "--key", pki / "srv.key"};
    if (*c.usuario) mais.insert(mais.end(), {"--auth", std::string(c.usuario) + ":s3nha"});
    testsupport::LocalServer servidor(ServidorSmtp(caixa, mais));
    TZefoMail m;
    Preparar(m, servidor);
    m.SMTP().CAFile = pki / "srv.crt";
    m.SetTLS = true;
    m.Username = c.usuario;
    m.Password = "s3nha";
    const std::string resultado = Enviar(m);
    servidor.Stop();
    EXPECT_EQ(resultado, c.resultado);
    const bool enviada = resultado == "sent";
    EXPECT_EQ(std::filesystem::exists(caixa.Path() / "1.eml"), enviada);
    if (enviada) {
      const std::string json = testsupport::ReadFile(caixa.Path() / "1.json");
      EXPECT_NE(json.find(c.comTls ? "\"tls\": true" : "\"tls\": false"), std::string::npos)
          << json;
    }
    // Logins the server was offered: only under TLS.
    const std::string logins = testsupport::ReadFile(caixa.Path() / "logins.txt");
    EXPECT_EQ(logins, c.comTls ? std::string(c.usuario) + "\n" : "");
  }
}

// A login the server refuses for good (535: wrong password) is tried once, as servers lock an
// account after a few refusals; one refused for a while (451) is tried again and the message
// goes.
TEST(ZefoMailEnvio, ARefusedLoginIsTriedOnceATransientOneAgain) {
  const struct {
    const char* senha;
    const char* recusa;
    const char* resultado;
    int logins;  // the server was offered
  } casos[] = {
      {"errada", "AUTH:0",
       "SMTP Error: Unable to Login. (server replied 535 5.7.8 Authentication credentials "
       "invalid)",
       1},
      {"s3nha", "AUTH:2", "sent", 1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.senha);
    testsupport::ScratchDir caixa;
    testsupport::LocalServer servidor(
        ServidorSmtp(caixa, {"--auth", "emitente@x.test:s3nha", "--refuse", c.recusa}));
    TZefoMail m;
    Preparar(m, servidor);
    m.Username = "emitente@x.test";
    m.Password = c.senha;
    m.Attempts = 3;
    const std::string resultado = Enviar(m);
    servidor.Stop();
    EXPECT_EQ(resultado, c.resultado);
    std::string esperados;
    for (int i = 0; i < c.logins; ++i) esperados += "emitente@x.test\n";
    EXPECT_EQ(testsupport::ReadFile(caixa.Path() / "logins.txt"), esperados);
    EXPECT_EQ(std::filesystem::exists(caixa.Path() / "1.eml"), resultado == "sent");
  }
}

}  // namespace
}  // namespace dfe

namespace dfe {
namespace {

// What a send to a scripted server raised ("sent" when nothing), and the commands it took.
struct Dialogo {
  std::string resultado, comandos;
};

// With `pki` (see CertificadoDoServidor), the server can start TLS and the send asks for a login
// under TLS.
Dialogo EnviarAoRoteiro(const std::string& roteiro, const testsupport::ScratchDir* pki = nullptr) {
  testsupport::ScratchDir pasta;
  testsupport::HostileServerOptions o;
  o.mode = "smtp-script";
  o.script = roteiro;
  o.dir = pasta.Path().string();
  if (pki) {
    o.cert = *pki / "srv.crt";
    o.key = *pki / "srv.key";
  }
  testsupport::HostileServer servidor(o);
  TZefoMail m;
  if (pki) {
    m.SMTP().CAFile = *pki / "srv.crt";
    m.SetTLS = true;
    m.Username = "emitente@x.test";
    m.Password = "s3nha";
  }
  m.Port = std::to_string(servidor.Port());
  m.TimeOut = 10000;
  m.Attempts = 2;
  m.From = "emitente@x.test";
  m.AddAddress("um@x.test; dois@x.test");
  m.AddCC("tres@x.test");
  m.Subject = "CT-e";
  m.AltBody().Add("corpo");
  Dialogo d{Enviar(m), ""};
  d.comandos = testsupport::ReadFile(pasta.Path() / "commands.txt");
  return d;
}

// Servers answer in every way their protocol allows: a send counts as done only when the server
// took the message. A recipient refused (one of three, or every one) stops the send before the
// message goes to anybody; a server that closes after the message's end without a word, refuses
// its size or closes at any step fails the send with its reason. A reply arriving one byte at a
// time, or methods offered over two lines, is read as a whole. A reply that comes with the
// answer to DATA, before the message went, is no verdict on it.
TEST(ZefoMailEnvio, NoSendIsReportedDoneUnlessTheServerTookTheMessage) {
  const struct {
    const char* roteiro;
    const char* resultado;
    bool mensagem;  // the message's data reached the server
  } casos[] = {
      {R"({"RCPT": ["250 ok\r\n", "450 4.2.1 Mailbox busy\r\n"]})",
       "SMTP Error: Unable to send MailTo. (server replied 450 4.2.1 Mailbox busy)", false},
      {R"({"RCPT": ["550 5.1.1 No such user\r\n"]})",
       "SMTP Error: Unable to send MailTo. (server replied 550 5.1.1 No such user)", false},
      {R"({"GREETING": ["421 4.3.2 Busy\r\nCLOSE"]})",
       "SMTP Error: Unable to Login. (server greeted with 421 4.3.2 Busy)", false},
      {R"({"EHLO": ["421 4.3.2 Busy\r\nCLOSE"]})",
       "SMTP Error: Unable to Login. (server replied 421 4.3.2 Busy)", false},
      {R"({"MAIL": ["421 4.3.2 Busy\r\nCLOSE"]})",
       "SMTP Error: Unable to send MailFrom. (server replied 421 4.3.2 Busy)", false},
      {R"({"RCPT": ["250 ok\r\n", "421 4.3.2 Busy\r\nCLOSE"]})",
       "SMTP Error: Unable to send MailTo. (server replied 421 4.3.2 Busy)", false},
      {R"({"DATA": ["421 4.3.2 Busy\r\nCLOSE"]})",
       "SMTP Error: Unable to send Mail data. (server replied 421 4.3.2 Busy)", false},
      {R"({"DOT": ["421 4.3.2 Busy\r\nCLOSE"]})",
       "SMTP Error: Unable to send Mail data. (server replied 421 4.3.2 Busy)", true},
      {R"({"DOT": ["CLOSE"]})",
       "SMTP Error: Unable to send Mail data. (connection closed by the server)", true},
      {R"({"DOT": ["552 5.3.4 Message too big\r\n"]})",
       "SMTP Error: Unable to send Mail data. (server replied 552 5.3.4 Message too big)", true},
      {R"({"EHLO": ["250-x\r\n250 SIZE 10\r\n"], "MAIL": ["552 5.3.4 Message too big\r\n"]})",
       "SMTP Error: Unable to send MailFrom. (server replied 552 5.3.4 Message too big)", false},
      {R"({"DATA": ["354 go ahead\r\n250 ok\r\n"], "DOT": ["554 5.7.1 Rejected\r\n"]})",
       "SMTP Error: Unable to send Mail data. (reply received before the message was sent)", false},
      {R"({"DATA": ["354 go ahead\r\n421 4.3.2 Shutting down\r\nCLOSE"]})",
       "SMTP Error: Unable to send Mail data. (server replied 421 4.3.2 Shutting down)", false},
      {R"({"EHLO": ["500 5.5.1 Unknown\r\n"], "HELO": ["250 x\r\n"]})", "sent", true},
      {R"({"SPLIT": true, "GREETING": ["220-a\r\n220 b\r\n"],
           "EHLO": ["250-x\r\n250-AUTH LOGIN\r\n250 SIZE 100000\r\n"]})",
       "sent", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.roteiro);
    const Dialogo d = EnviarAoRoteiro(c.roteiro);
    EXPECT_EQ(d.resultado, c.resultado);
    EXPECT_EQ(d.comandos.find("<message>") != std::string::npos, c.mensagem) << d.comandos;
    // Refused recipients let no DATA through.
    if (d.comandos.find("RCPT") != std::string::npos &&
        std::string(c.resultado).find("MailTo") != std::string::npos) {
      EXPECT_EQ(d.comandos.find("DATA"), std::string::npos) << d.comandos;
    }
  }
}

// A login asked for under TLS goes only after the handshake: a server whose answer to STARTTLS
// carries more lines (bytes put in before the encryption by someone on the way), one that refuses
// STARTTLS, or one that knows no EHLO and so offers none, never sees it.
TEST(ZefoMailEnvio, ALoginAskedUnderTlsWaitsForTheHandshakeWhateverTheServerSays) {
  testsupport::ScratchDir pki;
  ASSERT_NO_FATAL_FAILURE(CertificadoDoServidor(pki));
  const char* const oferta = R"("EHLO": ["250-x\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n"],)";
  const struct {
    std::string roteiro;
    const char* resultado;
  } casos[] = {
      {std::string("{") + oferta + R"("AUTH": ["235 ok\r\n"]})", "sent"},
      {std::string(R"({"SPLIT": true, )") + oferta + R"("AUTH": ["235 ok\r\n"]})", "sent"},
      {std::string("{") + oferta + R"("STARTTLS": ["220 go ahead\r\n250 AUTH PLAIN\r\n"]})",
       "SMTP Error: Unable to Login. (data received before the TLS handshake)"},
      {std::string("{") + oferta + R"("STARTTLS": ["454 4.7.0 TLS not available\r\n"]})",
       "SMTP Error: Unable to Login. (server replied 454 4.7.0 TLS not available)"},
      {R"({"EHLO": ["500 5.5.1 Unknown\r\n"], "HELO": ["250-x\r\n250 STARTTLS\r\n"]})",
       "SMTP Error: Unable to Login. (the server does not offer STARTTLS; the login is not sent "
       "without TLS)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.roteiro);
    const Dialogo d = EnviarAoRoteiro(c.roteiro, &pki);
    EXPECT_EQ(d.resultado, c.resultado);
    // Every login line went under TLS.
    const bool enviada = d.resultado == "sent";
    EXPECT_EQ(d.comandos.find("TLS AUTH PLAIN ") != std::string::npos, enviada) << d.comandos;
    EXPECT_EQ(d.comandos.find("\nAUTH"), std::string::npos) << d.comandos;
  }
}

}  // namespace
}  // namespace dfe
