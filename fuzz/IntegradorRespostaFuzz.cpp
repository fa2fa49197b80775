// libFuzzer target of the payment validator's file exchange, on the answer side: the bytes are a
// file the integration program left in the output folder, met by a command of session 4242 (the
// first byte picks which: a plain method, a payment, its status, the validator's status or a
// fiscal answer). Time is simulated, so a wait ends after a second of sleeps that never sleep.
// The exchange may end only with its own refusals or the readers' conversion error; afterwards no
// command is left in the input folder, and an answer taken is gone from the output folder.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "dfe/VFPe.h"
#include "dfe/ZefoIntegrador.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Exception.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSessao = 4242;

void Falha(const char* o_que) {
  std::fprintf(stderr, "broken: %s\n", o_que);
  std::abort();
}

// Every sleep moves the monotonic clock and the wall clock at once.
struct Tempo {
  int64_t monotonico = 1'000'000;
  rtl::TDateTime parede = 43000.5;
};
Tempo tempo;

class Relogio : public rtl::IClock {
 public:
  rtl::TDateTime Now() override { return tempo.parede; }
  int UtcOffsetMinutes(rtl::TDateTime) override { return -180; }
  int64_t MonotonicMs() override { return tempo.monotonico; }
};

class Sono : public rtl::ISleeper {
 public:
  void Sleep(unsigned ms) override {
    tempo.monotonico += ms;
    tempo.parede += ms / 86'400'000.0;
  }
};

struct Ambiente {
  Ambiente() {
    const char* tmp = std::getenv("TMPDIR");
    std::string modelo =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz-integrador-XXXXXX";
    if (mkdtemp(modelo.data()) == nullptr) Falha("no temporary folder");
    raiz = modelo;
    entrada = raiz / "Input";
    saida = raiz / "Output";
    fs::create_directories(entrada);
    fs::create_directories(saida);
    rtl::SetClock(std::make_unique<Relogio>());
    rtl::SetSleeper(std::make_unique<Sono>());
  }
  ~Ambiente() {
    std::error_code ec;
    fs::remove_all(raiz, ec);
  }
  fs::path raiz, entrada, saida;
};

bool Vazia(const fs::path& pasta) {
  std::error_code ec;
  return fs::directory_iterator(pasta, ec) == fs::directory_iterator();
}

void Enviar(dfe::TZefoIntegrador& integrador, std::uint8_t via) {
  switch (via % 5) {
    case 0:
      integrador.NomeComponente = "Comp";
      integrador.NomeMetodo = "Metodo";
      integrador.Parametros().Add("a=1");
      integrador.Enviar(true);
      break;
    case 1: {
      dfe::TEnviarPagamento pedido;
      pedido.ValorTotalVenda = 10;
      integrador.EnviarPagamento(pedido);
      break;
    }
    case 2: {
      dfe::TStatusPagamento pedido;
      integrador.EnviarStatusPagamento(pedido);
      break;
    }
    case 3: {
      dfe::TVerificarStatusValidador pedido;
      integrador.VerificarStatusValidador(pedido);
      break;
    }
    default: {
      dfe::TRespostaFiscal pedido;
      integrador.RespostaFiscal(pedido);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Ambiente ambiente;
  if (size == 0 || size > 64 * 1024) return 0;
  const fs::path resposta = ambiente.saida / "resposta.xml";
  {
    std::ofstream f(resposta, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  dfe::TZefoIntegrador integrador;
  integrador.SetPastaInput(ambiente.entrada.string());
  integrador.SetPastaOutput(ambiente.saida.string());
  integrador.SetTimeout(1);
  integrador.OnGetNumeroSessao = [](int& n) { n = kSessao; };
  bool tomada = true;
  try {
    Enviar(integrador, data[0]);
  } catch (const dfe::EComandoIntegradorException&) {
    tomada = !integrador.ErroTimeout();
  } catch (const dfe::EIntegradorException&) {
  } catch (const rtl::EConvertError&) {
    // A field of a taken answer that names no character ("&#0;" written as text in retorno).
  }
  if (!Vazia(ambiente.entrada)) Falha("a command stays in the input folder");
  std::error_code ec;
  if (tomada && fs::exists(resposta, ec)) Falha("an answer taken stays in the output folder");
  fs::remove(resposta, ec);
  return 0;
}
