#include "platform/rtl/IniFile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/rtl/Exception.h"
#include "tests/support/PythonOracle.h"
#include "tests/support/TestSupport.h"

namespace {

using rtl::TMemIniFile;

// Prints every section and key of an INI file as python's configparser reads it.
const char* kDumpIni = R"(
import configparser, sys
cp = configparser.RawConfigParser(strict=False)
cp.optionxform = str
cp.read(sys.stdin.readline().strip(), encoding='utf-8-sig')
for section in cp.sections():
    print('[' + section + ']')
    for key, value in cp.items(section):
        print(key + '=' + value)
)";

TEST(IniFile, WrittenFilesReadBackInPythonConfigparser) {
  testsupport::ScratchDir dir;
  const std::string path = dir.File("conf.ini");
  {
    TMemIniFile ini(path);
    ini.WriteString("Geral", "Caminho", "/var/lib/cte/xml");
    ini.WriteString("Geral", "Razão", "Transportes Ação & Cia");
    ini.WriteInteger("Geral", "Ambiente", 2);
    ini.WriteBool("Geral", "Salvar", true);
    ini.WriteFloat("Geral", "Aliquota", 17.5);
    ini.WriteInt64("Geral", "Sequencia", 9000000000LL);
    ini.WriteString("Certificado", "Senha", "a=b;c#d%e");
    ini.WriteString("Certificado", "Vazio", "");
    ini.WriteString("geral", "AMBIENTE", "1");  // same section and key, other case
    ini.UpdateFile();
  }
  const std::string dump = testsupport::RunPython(kDumpIni, path + "\n");
  EXPECT_EQ(dump,
            "[Geral]\n"
            "Caminho=/var/lib/cte/xml\n"
            "Razão=Transportes Ação & Cia\n"
            "Ambiente=1\n"
            "Salvar=1\n"
            "Aliquota=17,5\n"
            "Sequencia=9000000000\n"
            "[Certificado]\n"
            "Senha=a=b;c#d%e\n"
            "Vazio=\n");
}

TEST(IniFile, ReadsFilesWrittenByPythonConfigparser) {
  testsupport::ScratchDir dir;
  const std::string path = dir.File("py.ini");
  testsupport::RunPython(R"(
import configparser, sys
cp = configparser.RawConfigParser()
cp.optionxform = str
cp['Emitente'] = {'CNPJ': '12345678000199', 'xNome': 'Ação Logística', 'Vazio': ''}
cp['WebServices'] = {'UF': 'SP', 'Timeout': '0x1F', 'Visualizar': '0', 'Fator': '2,25'}
with open(sys.stdin.readline().strip(), 'w', encoding='utf-8-sig') as f:
    f.write('; written by configparser\n')
    cp.write(f)
)",
                         path + "\n");
  const TMemIniFile ini(path);
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Emitente", "WebServices"}));
  EXPECT_EQ(ini.ReadSection("emitente"), (std::vector<std::string>{"CNPJ", "xNome", "Vazio"}));
  EXPECT_EQ(ini.ReadString("EMITENTE", "xnome", "?"), "Ação Logística");
  EXPECT_EQ(ini.ReadString("Emitente", "Vazio", "?"), "");
  EXPECT_EQ(ini.ReadString("Emitente", "Falta", "?"), "?");
  EXPECT_EQ(ini.ReadInteger("WebServices", "Timeout", 0), 31);
  EXPECT_FALSE(ini.ReadBool("WebServices", "Visualizar", true));
  EXPECT_DOUBLE_EQ(ini.ReadFloat("WebServices", "Fator", 0), 2.25);
  EXPECT_EQ(ini.ReadInt64("Emitente", "CNPJ", 0), 12345678000199LL);
  EXPECT_EQ(ini.ReadSectionValues("WebServices").Values("UF"), "SP");
}

TEST(IniFile, TextRulesAndEditing) {
  TMemIniFile ini;
  ini.SetText(
      "orphan=ignored\r\n"
      "[ Seção ]\r\n"
      "; comment\r\n"
      "# comment\r\n"
      "  Chave  =  valor com espaços  \r\n"
      "sem igual\r\n"
      "\r\n"
      "[Outra]\n"
      "n=abc\n"
      "b=2\n"
      "f=1.5\n"
      "[SEÇÃO]\n"
      "Mais=1\n");
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Seção", "Outra"}));
  EXPECT_EQ(ini.ReadString("seção", "CHAVE", ""), "valor com espaços");
  EXPECT_EQ(ini.ReadString("Seção", "Mais", ""), "1");  // a repeated section adds to the first
  EXPECT_EQ(ini.ReadString("Seção", "orphan", "none"), "none");
  EXPECT_EQ(ini.ReadInteger("Outra", "n", -1), -1);
  EXPECT_TRUE(ini.ReadBool("Outra", "b", false));
  EXPECT_DOUBLE_EQ(ini.ReadFloat("Outra", "f", -1), -1);  // '.' is not the decimal separator
  EXPECT_TRUE(ini.ValueExists("OUTRA", "N"));
  EXPECT_FALSE(ini.ValueExists("Outra", "x"));
  EXPECT_TRUE(ini.SectionExists("outra"));

  ini.DeleteKey("Outra", "N");
  EXPECT_FALSE(ini.ValueExists("Outra", "n"));
  EXPECT_EQ(ini.ReadString("Outra", "f", ""), "1.5");  // the keys after it are still found
  ini.EraseSection("SEÇÃO");
  EXPECT_FALSE(ini.SectionExists("Seção"));
  EXPECT_EQ(ini.ReadString("outra", "B", ""), "2");  // and the sections after it
  ini.WriteString("Nova", "k", "v");
  ini.WriteString("OUTRA", "F", "2,5");
  EXPECT_DOUBLE_EQ(ini.ReadFloat("Outra", "f", -1), 2.5);
  EXPECT_EQ(ini.GetText(), "[Outra]\r\nb=2\r\nf=2,5\r\n\r\n[Nova]\r\nk=v\r\n");

  TMemIniFile copy;
  copy.SetStrings(ini.GetStrings());
  EXPECT_EQ(copy.GetText(), ini.GetText());
  copy.Clear();
  EXPECT_TRUE(copy.ReadSections().empty());
}

// A file edited by hand may note something after a section's name. The section is read as
// python's configparser (and the system's own profile reader) reads it; taken for a key, its
// keys went to the section before it, or nowhere, and a save dropped them.
TEST(IniFile, ACommentAfterASectionNameKeepsTheSection) {
  testsupport::ScratchDir dir;
  const std::string texto =
      "[Config] ; filial 2\r\n"
      "ProximoNumero=500\r\n"
      "[UltmEnvio]\t# pasta da última importação\r\n"
      "PathXML=/srv/xml\r\n"
      "[Nota] ;; revisar\r\n"
      "a=1\r\n"
      "[Fim]\r\n"
      "b=2\r\n";
  {
    std::ofstream f(dir.File("c.ini"), std::ios::binary);
    f << texto;
  }
  const TMemIniFile ini(dir.File("c.ini"));
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Config", "UltmEnvio", "Nota", "Fim"}));
  EXPECT_EQ(ini.ReadString("Config", "ProximoNumero", ""), "500");
  EXPECT_EQ(ini.ReadString("UltmEnvio", "PathXML", ""), "/srv/xml");
  EXPECT_EQ(ini.ReadString("Nota", "a", ""), "1");
  // The notes are written back beside their names.
  EXPECT_EQ(ini.GetText(),
            "[Config] ; filial 2\r\nProximoNumero=500\r\n\r\n"
            "[UltmEnvio]\t# pasta da última importação\r\nPathXML=/srv/xml\r\n\r\n"
            "[Nota] ;; revisar\r\na=1\r\n\r\n[Fim]\r\nb=2\r\n");
  EXPECT_EQ(
      testsupport::RunPython(kDumpIni, dir.File("c.ini") + "\n"),
      "[Config]\nProximoNumero=500\n[UltmEnvio]\nPathXML=/srv/xml\n[Nota]\na=1\n[Fim]\nb=2\n");

  // Other texts after the bracket leave the line a key, as before.
  TMemIniFile outro;
  outro.SetText("[A]\n[B]x=1\n[C\n");
  EXPECT_EQ(outro.ReadSections(), (std::vector<std::string>{"A"}));
  EXPECT_EQ(outro.ReadString("A", "[B]x", ""), "1");
  EXPECT_FALSE(outro.ValueExists("A", "[C"));
}

// A note may hold brackets of its own; the name ends at the bracket the note follows. Taken up
// to the last bracket, "Config] ; filial [2" was the section's name, and Config had no keys.
TEST(IniFile, ANoteWithBracketsAfterASectionName) {
  const struct {
    const char* linha;
    const char* nome;
  } casos[] = {
      {"[Config] ; filial [2]", "Config"},
      {"[Config]# ver [a] e [b]", "Config"},
      {"[Config] ; ]", "Config"},
      {"[a]b]", "a]b"},  // no note: the name holds the bracket, as before
      {"[a]b] ; [c]", "a]b"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.linha);
    TMemIniFile ini;
    ini.SetText(std::string(c.linha) + "\r\nProximoNumero=500\r\n");
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{c.nome}));
    EXPECT_EQ(ini.ReadString(c.nome, "ProximoNumero", ""), "500");
    TMemIniFile relido;
    relido.SetText(ini.GetText());
    EXPECT_EQ(relido.GetText(), ini.GetText());
  }
}

// Lines may end in CR alone (files saved by old Mac editors, or made to hurt): they split the
// same way, and a file of a million empty lines loads into what its sections hold, not a list of
// every line.
TEST(IniFile, LinesEndingInCarriageReturnAlone) {
  testsupport::ScratchDir dir;
  const std::string conteudo = "[Seção]\r Chave = v1 \r; nota\r\r[Outra]\rb=2\r";
  for (const std::string& texto :
       {conteudo, std::string(1'000'000, '\r') + conteudo + std::string(1'000'000, '\r')}) {
    {
      std::ofstream f(dir.File("cr.ini"), std::ios::binary);
      f << texto;
    }
    TMemIniFile ini(dir.File("cr.ini"));
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Seção", "Outra"}));
    EXPECT_EQ(ini.ReadString("Seção", "Chave", ""), "v1");
    EXPECT_EQ(ini.ReadInteger("Outra", "b", 0), 2);
    EXPECT_EQ(ini.GetText(), "[Seção]\r\nChave=v1\r\n; nota\r\n\r\n[Outra]\r\nb=2\r\n");
  }
}

// Notes typed into a file (before its first section, between keys, in either comment style) are
// written back where they stood, and are no keys: the workstation saves its whole settings file
// at every document it numbers, and each save dropped them.
TEST(IniFile, CommentLinesAreKeptWhereTheyStand) {
  const std::string texto =
      "; TrelmCte.ini da filial 2\r\n"
      "# não apagar\r\n"
      "orfa=ignorada\r\n"
      "[Config]\r\n"
      "; série da filial\r\n"
      "EdtSerieCTe=2\r\n"
      "  # código seguinte  \r\n"
      "ProximoNumero=41\r\n"
      "[Vazia]\r\n"
      ";só a nota\r\n";
  TMemIniFile ini;
  ini.SetText(texto);
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Config", "Vazia"}));
  EXPECT_EQ(ini.ReadSection("Config"), (std::vector<std::string>{"EdtSerieCTe", "ProximoNumero"}));
  EXPECT_TRUE(ini.ReadSection("Vazia").empty());
  EXPECT_EQ(ini.ReadSectionValues("Config").Count(), 2);
  EXPECT_FALSE(ini.ValueExists("Config", "; série da filial"));
  ini.WriteString("Config", "ProximoNumero", "42");
  ini.WriteString("Config", "Novo", "x");
  ini.DeleteKey("Config", "EdtSerieCTe");
  const std::string esperado =
      "; TrelmCte.ini da filial 2\r\n"
      "# não apagar\r\n"
      "[Config]\r\n"
      "; série da filial\r\n"
      "# código seguinte\r\n"
      "ProximoNumero=42\r\n"
      "Novo=x\r\n"
      "\r\n"
      "[Vazia]\r\n"
      ";só a nota\r\n";
  EXPECT_EQ(ini.GetText(), esperado);
  TMemIniFile relido;
  relido.SetText(ini.GetText());
  EXPECT_EQ(relido.GetText(), esperado);
  EXPECT_EQ(relido.ReadString("config", "proximonumero", ""), "42");
  // python's configparser reads the same keys from it.
  testsupport::ScratchDir dir;
  {
    std::ofstream f(dir.File("n.ini"), std::ios::binary);
    f << esperado;
  }
  EXPECT_EQ(testsupport::RunPython(kDumpIni, dir.File("n.ini") + "\n"),
            "[Config]\nProximoNumero=42\nNovo=x\n[Vazia]\n");
  ini.Clear();
  EXPECT_EQ(ini.GetText(), "");
}

// A line without "=" (a word typed alone, a key whose "=" was lost) holds no value: its key reads
// as the default, as the system's profile reader gives it, and the line is written back as it
// stands. Read as a key of empty value, it emptied a setting that has a default, and the next
// save wrote it as one.
TEST(IniFile, ALineWithoutAnEqualsSignIsNoKey) {
  TMemIniFile ini;
  ini.SetText(
      "[Config]\r\n"
      "EdtPathLogs\r\n"
      "ProximoNumero=41\r\n"
      "revisar com o suporte\r\n"
      "Vazio=\r\n");
  EXPECT_EQ(ini.ReadString("Config", "EdtPathLogs", "/srv/logs"), "/srv/logs");
  EXPECT_EQ(ini.ReadInteger("Config", "EdtPathLogs", 7), 7);
  EXPECT_FALSE(ini.ValueExists("Config", "EdtPathLogs"));
  EXPECT_FALSE(ini.ValueExists("Config", "revisar com o suporte"));
  EXPECT_EQ(ini.ReadSection("Config"), (std::vector<std::string>{"ProximoNumero", "Vazio"}));
  EXPECT_EQ(ini.ReadSectionValues("Config").Count(), 2);
  // A key written "Vazio=" is there, empty.
  EXPECT_TRUE(ini.ValueExists("Config", "Vazio"));
  EXPECT_EQ(ini.ReadString("Config", "Vazio", "x"), "");
  ini.WriteString("Config", "ProximoNumero", "42");
  ini.WriteString("Config", "EdtPathLogs", "/srv/outra");
  const std::string esperado =
      "[Config]\r\n"
      "EdtPathLogs\r\n"
      "ProximoNumero=42\r\n"
      "revisar com o suporte\r\n"
      "Vazio=\r\n"
      "EdtPathLogs=/srv/outra\r\n";
  EXPECT_EQ(ini.GetText(), esperado);
  TMemIniFile relido;
  relido.SetText(esperado);
  EXPECT_EQ(relido.ReadString("Config", "EdtPathLogs", ""), "/srv/outra");
  EXPECT_EQ(relido.GetText(), esperado);
}

// A key typed twice in a section (in one case or another, or again in a repeated section) reads
// as its first value, as the system's profile reader takes it, and a write changes that one; the
// other line is written back as it stands. The last value was read instead, and a save dropped
// the first line.
TEST(IniFile, AKeyWrittenTwiceReadsAsItsFirstValue) {
  TMemIniFile ini;
  ini.SetText(
      "[Config]\r\n"
      "ProximoNumero=41\r\n"
      "EdtCNPJ=11222333000181\r\n"
      "proximonumero = 7\r\n"
      "[UltmEnvio]\r\n"
      "PathXML=/srv/xml\r\n"
      "[CONFIG]\r\n"
      "EdtCNPJ=99\r\n"
      "Novo=1\r\n");
  EXPECT_EQ(ini.ReadString("Config", "ProximoNumero", ""), "41");
  EXPECT_EQ(ini.ReadInteger("config", "PROXIMONUMERO", 0), 41);
  EXPECT_EQ(ini.ReadString("Config", "EdtCNPJ", ""), "11222333000181");
  EXPECT_EQ(ini.ReadString("Config", "Novo", ""), "1");
  EXPECT_EQ(ini.ReadSection("Config"),
            (std::vector<std::string>{"ProximoNumero", "EdtCNPJ", "Novo"}));
  EXPECT_EQ(ini.ReadSectionValues("Config").Values("EdtCNPJ"), "11222333000181");
  ini.WriteString("Config", "ProximoNumero", "42");
  const std::string esperado =
      "[Config]\r\n"
      "ProximoNumero=42\r\n"
      "EdtCNPJ=11222333000181\r\n"
      "proximonumero = 7\r\n"
      "EdtCNPJ=99\r\n"
      "Novo=1\r\n"
      "\r\n"
      "[UltmEnvio]\r\n"
      "PathXML=/srv/xml\r\n";
  EXPECT_EQ(ini.GetText(), esperado);
  TMemIniFile relido;
  relido.SetText(esperado);
  EXPECT_EQ(relido.ReadString("Config", "ProximoNumero", ""), "42");
  EXPECT_EQ(relido.GetText(), esperado);
}

TEST(IniFile, LongFilesLoadInLinearTime) {
  // Tens of thousands of keys, then every one of them again in another case in a repeated
  // section: each later line is found to be a key already read. Comparing each key with all the
  // keys before it took tens of minutes here, past the test's time limit.
  constexpr int kKeys = 50000;
  std::string text = "[Tabela]\n";
  for (int i = 0; i < kKeys; ++i)
    text += "Chave" + std::to_string(i) + "=v" + std::to_string(i) + "\n";
  text += "[Outra]\nx=1\n[TABELA]\n";
  for (int i = 0; i < kKeys; ++i)
    text += "CHAVE" + std::to_string(i) + "=w" + std::to_string(i) + "\n";
  TMemIniFile ini;
  ini.SetText(text);
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Tabela", "Outra"}));
  const auto keys = ini.ReadSection("tabela");
  ASSERT_EQ(keys.size(), static_cast<size_t>(kKeys));
  EXPECT_EQ(keys.front(), "Chave0");
  EXPECT_EQ(keys.back(), "Chave" + std::to_string(kKeys - 1));
  EXPECT_EQ(ini.ReadString("Tabela", "chave12345", ""), "v12345");
  EXPECT_EQ(ini.ReadString("outra", "X", ""), "1");
}

TEST(IniFile, MissingFilesAndWriteErrors) {
  testsupport::ScratchDir dir;
  const TMemIniFile missing(dir.File("none.ini"));
  EXPECT_TRUE(missing.ReadSections().empty());
  EXPECT_THROW(TMemIniFile().UpdateFile(), rtl::EInOutError);
  TMemIniFile bad(dir.File("no/folder/x.ini"));
  bad.WriteString("a", "b", "c");
  EXPECT_THROW(bad.UpdateFile(), rtl::EInOutError);
}

}  // namespace
