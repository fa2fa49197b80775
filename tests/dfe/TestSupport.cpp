/*
 * Runs outside programs for the dfe tests and supplies the keys and documents they work on.
 * Commands go through Executar, which hands back status and output; ExecutarOk adds the check for
 * success, and the xmllint and xmlsec1 helpers write the document into a scratch folder before
 * building their command on one of the two. The test PKI is state shared on disk: a process that
 * finds it missing makes it under a file lock, then remembers the folder. The document lists get
 * their variants from a local trocar, which changes one spot in a fresh copy of a good text.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "fiscal/DFeException.h"

namespace fs = std::filesystem;

namespace dfe::teste {

Saida Executar(const std::string& comando) {
  testsupport::CommandResult r = testsupport::RunCommand(comando, testsupport::Stderr::Discard);
  return Saida{r.status, std::move(r.output)};
}

std::string ExecutarOk(const std::string& comando) {
  Saida s = Executar(comando);
  // EXPECT rather than ASSERT, since a function that returns a value cannot use the latter: the
  // failure is recorded and the caller still gets whatever text was printed.
  EXPECT_EQ(s.status, 0) << comando;
  while (!s.texto.empty() && (s.texto.back() == '\n' || s.texto.back() == '\r')) s.texto.pop_back();
  return s.texto;
}

std::string Fixture(const std::string& nome) {
  return std::string(TRELM_TEST_DIR) + "/fixtures/" + nome;
}

// The static is filled by the first call in a process; later calls return the same path without
// touching the disk.
const std::string& PastaPki() {
  static const std::string pasta = [] {
    const std::string script = std::string(TRELM_TEST_DIR) + "/make_pki.sh";
    // The script's content names the folder, so an edited make_pki.sh leads to a new PKI instead
    // of a stale one.
    const std::string versao = std::to_string(std::hash<std::string>{}(LerArquivo(script)));
    const fs::path final = fs::path(TRELM_BINARY_DIR) / "test-data" / ("dfe-pki-" + versao);
    if (fs::exists(final / "pronto")) return final.string();

    // Test processes run in parallel: one makes the PKI, the others wait for it.
    std::error_code ec;
    fs::create_directories(final.parent_path(), ec);
    const std::string trava = final.string() + ".lock";
    const int fd = open(trava.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) flock(fd, LOCK_EX);
    // Asked again under the lock: another process may have finished the PKI while this one waited
    // in flock.
    if (!fs::exists(final / "pronto")) {
      // Built beside its final place and renamed when complete, so the unlocked check above never
      // meets a half-made folder; the process id keeps the temporary names of different processes
      // apart.
      const fs::path temporaria = final.string() + ".tmp" + std::to_string(getpid());
      fs::remove_all(temporaria, ec);
      fs::create_directories(temporaria, ec);
      const std::string comando = "bash " + Aspas(script) + " " + Aspas(temporaria.string());
      const testsupport::CommandResult r = testsupport::RunCommand(comando);
      if (r.status != 0) {
        if (fd >= 0) close(fd);
        fs::remove_all(temporaria, ec);
        ADD_FAILURE() << "make_pki.sh failed: " << r.output;
        return final.string();
      }
      // A directory cannot be renamed onto one that has content, so leftovers without the pronto
      // mark go first.
      fs::remove_all(final, ec);
      fs::rename(temporaria, final);
    }
    if (fd >= 0) close(fd);
    return final.string();
  }();
  return pasta;
}

std::string ArquivoPki(const std::string& nome) {
  return PastaPki() + "/" + nome;
}

bool ValidoParaXmllint(const std::string& xml, const std::string& schema) {
  testsupport::ScratchDir scratch;
  GravarArquivo(scratch / "doc.xml", xml);
  // Only status 0 counts as valid; a schema that xmllint cannot load gives false just as an
  // invalid document does.
  return Executar("xmllint --noout --nonet --schema " + Aspas(schema) + " " +
                  Aspas(scratch / "doc.xml"))
             .status == 0;
}

std::vector<std::pair<std::string, std::string>> DocumentosCTe(const std::string& assinado,
                                                               const std::string& semAssinatura) {
  // Replaces the first occurrence only, in a new copy each time; a text that is not found fails
  // the test, since the entry would otherwise be the unchanged valid document.
  auto trocar = [&assinado](const std::string& de, const std::string& para) {
    std::string texto = assinado;
    const size_t p = texto.find(de);
    EXPECT_NE(p, std::string::npos) << de;
    if (p != std::string::npos) texto.replace(p, de.size(), para);
    return texto;
  };
  return {
      {"signed", assinado},
      {"unsigned", semAssinatura},
      {"issuer CNPJ with 13 digits", trocar("<CNPJ>11222333000181<", "<CNPJ>1122233300018<")},
      {"unknown state", trocar("<UFIni>SP<", "<UFIni>XX<")},
      {"no service value", trocar("<vTPrest>1500.00</vTPrest>", "")},
      {"value with three decimals", trocar("<vRec>1500.00<", "<vRec>1500.001<")},
      {"access key too short", trocar("<chave>35180511444777000161550010000012341000012344<",
                                      "<chave>3518051144477700016155001000001234100001234<")},
      {"digest not in Base64", trocar("<DigestValue>", "<DigestValue>@@")},
  };
}

std::vector<std::pair<std::string, std::string>> DocumentosPedido() {
  const std::string bom =
      "<pedido xmlns=\"urn:trelm:pedido\" versao=\"1.00\"><CNPJ>11222333000181</CNPJ>"
      "<xNome>Transportes</xNome><tpAmb>2</tpAmb><item nItem=\"1\"><vItem>10.50</vItem></item>"
      "</pedido>";
  const std::string item = "<item nItem=\"1\"><vItem>10.50</vItem></item>";
  auto trocar = [&bom](const std::string& de, const std::string& para) {
    std::string texto = bom;
    // The searched text has to be in bom: with npos as position, replace throws std::out_of_range.
    texto.replace(texto.find(de), de.size(), para);
    return texto;
  };
  return {
      {"valid", bom},
      {"valid with declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + bom},
      {"three items", trocar(item, item + item + item)},
      {"four items", trocar(item, item + item + item + item)},
      {"CNPJ with a letter", trocar("11222333000181", "1122233300018A")},
      {"name too long", trocar("Transportes", "Transportes Rodoviarios SA")},
      {"name too short", trocar("Transportes", "T")},
      {"environment 3", trocar("<tpAmb>2", "<tpAmb>3")},
      {"value with one decimal", trocar("10.50", "10.5")},
      {"item number 0", trocar("nItem=\"1\"", "nItem=\"0\"")},
      {"no version", trocar(" versao=\"1.00\"", "")},
      {"wrong version", trocar("versao=\"1.00\"", "versao=\"2.00\"")},
      {"missing environment", trocar("<tpAmb>2</tpAmb>", "")},
      {"other namespace", trocar("urn:trelm:pedido", "urn:outro")},
      {"unknown element", trocar("</pedido>", "<extra/></pedido>")},
  };
}

std::string Mensagem(const std::function<void()>& f) {
  try {
    // Only EZefoDFeException is caught; another exception type passes through to the test.
    f();
  } catch (const fiscal::EZefoDFeException& e) {
    return e.what();
  }
  return "(nothing raised)";
}

int Ocorrencias(const std::string& texto, const std::string& trecho) {
  int n = 0;
  // Moving on by one character is what counts overlaps: "aa" stands twice in "aaa".
  for (size_t p = texto.find(trecho); p != std::string::npos; p = texto.find(trecho, p + 1)) ++n;
  return n;
}

std::string XPath(const std::string& xml, const std::string& expressao) {
  testsupport::ScratchDir scratch;
  const std::string pasta = scratch.Path().string();
  GravarArquivo(pasta + "/doc.xml", xml);
  return ExecutarOk("xmllint --xpath " + Aspas(expressao) + " " + Aspas(pasta + "/doc.xml"));
}

Saida VerificarComXmlsec1(const std::string& xml, const std::string& idAttr) {
  testsupport::ScratchDir scratch;
  const std::string pasta = scratch.Path().string();
  GravarArquivo(pasta + "/doc.xml", xml);
  // The id-attr option declares which attribute of infCte is its ID, without which the signature's
  // reference to that element cannot be resolved when no DTD says so. The 2>&1 is part of the
  // command because Executar discards standard error.
  return Executar("xmlsec1 --verify --id-attr:" + idAttr + " infCte --trusted-pem " +
                  Aspas(ArquivoPki("ca.crt")) + " " + Aspas(pasta + "/doc.xml") + " 2>&1");
}

}  // namespace dfe::teste
