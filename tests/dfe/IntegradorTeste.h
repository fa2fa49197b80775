// Shared pieces of the file-exchange tests: answer documents as the integration program writes
// them, and a reading of a command document by python3's own XML parser.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/PythonOracle.h"
#include "tests/support/TestSupport.h"

namespace dfe::teste {

// An answer of the program for a session, with the given groups after Identificador.
inline std::string RespostaDoIntegrador(int sessao, const std::string& corpo) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Integrador><Identificador><Valor>" +
         std::to_string(sessao) + "</Valor></Identificador>" + corpo + "</Integrador>\n";
}

// The command document as python3 reads it (the file is in the 8-bit code page): one line each
// for the session, component and method, the constructor's parameters and the method's.
inline std::vector<std::string> ComandoLidoPeloPython(const std::string& bytes) {
  static const char* const kScript = R"PY(
import sys
import xml.etree.ElementTree as ET
sys.stdout.reconfigure(encoding='utf-8')
raiz = ET.fromstring(sys.stdin.buffer.read().decode('cp1252'))
assert raiz.tag == 'Integrador', raiz.tag
print('sessao=' + raiz.find('Identificador/Valor').text)
comp = raiz.find('Componente')
met = comp.find('Metodo')
print('componente=' + comp.get('Nome'))
print('metodo=' + met.get('Nome'))
for p in met.findall('Construtor/Parametros/Parametro'):
    print('construtor ' + p.findtext('Nome') + '=' + (p.findtext('Valor') or ''))
for p in met.findall('Parametros/Parametro'):
    print('parametro ' + p.findtext('Nome') + '=' + (p.findtext('Valor') or ''))
)PY";
  return testsupport::Lines(testsupport::RunPython(kScript, bytes));
}

// Names of the entries of a folder.
inline std::set<std::string> NomesEm(const std::filesystem::path& pasta) {
  std::set<std::string> nomes;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(pasta, ec))
    nomes.insert(e.path().filename().string());
  return nomes;
}

}  // namespace dfe::teste
