/* A PKCS#11 module for tests: SoftHSM2 behind it, except that its slot list changes between the
 * call that counts the slots and the call that fills them, as when a token arrives meanwhile.
 * TRELM_SLOTS_VAIVEM picks how: "cresce" makes the first filling call find one slot more than
 * counted (the buffer is too small), "muitos" reports 100 slots, the token's first and then
 * slots that hold nothing, "troca" numbers the first two slots the other way round (as a proxy
 * does when the devices behind it changed while it was unloaded). */
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>
#include <stdlib.h>
#include <string.h>

static CK_FUNCTION_LIST lista;
static CK_C_GetSlotList original;
static int cresceu;
static CK_C_GetTokenInfo tokenOriginal;
static CK_C_OpenSession sessaoOriginal;

/* The slot of the other number, in "troca" mode: the first two slots swap theirs. */
static CK_SLOT_ID Trocado(CK_SLOT_ID slot) {
  const char* modo = getenv("TRELM_SLOTS_VAIVEM");
  CK_SLOT_ID reais[16];
  CK_ULONG n = 16;
  if (modo == NULL || strcmp(modo, "troca") != 0 || original(CK_TRUE, reais, &n) != CKR_OK || n < 2)
    return slot;
  return slot == reais[0] ? reais[1] : slot == reais[1] ? reais[0] : slot;
}

static CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
  return tokenOriginal(Trocado(slot), info);
}

static CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR app, CK_NOTIFY notify,
                         CK_SESSION_HANDLE_PTR sessao) {
  return sessaoOriginal(Trocado(slot), flags, app, notify, sessao);
}

static CK_RV GetSlotList(CK_BBOOL presente, CK_SLOT_ID_PTR slots, CK_ULONG_PTR n) {
  const char* modo = getenv("TRELM_SLOTS_VAIVEM");
  CK_ULONG reais = 0;
  CK_RV rv = original(presente, NULL, &reais);
  if (rv != CKR_OK || modo == NULL) return original(presente, slots, n);
  if (strcmp(modo, "cresce") == 0) {
    if (slots != NULL && !cresceu) {
      cresceu = 1;
      *n = reais + 1;
      return CKR_BUFFER_TOO_SMALL;
    }
    return original(presente, slots, n);
  }
  if (strcmp(modo, "muitos") == 0) {
    const CK_ULONG total = 100;
    if (slots == NULL) {
      *n = total;
      return CKR_OK;
    }
    if (*n < total) {
      *n = total;
      return CKR_BUFFER_TOO_SMALL;
    }
    CK_ULONG achados = reais;
    rv = original(presente, slots, &achados);
    if (rv != CKR_OK) return rv;
    for (CK_ULONG i = achados; i < total; ++i) slots[i] = 0x7F000000UL + i;
    *n = total;
    return CKR_OK;
  }
  return original(presente, slots, n);
}

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR saida) {
  if (original == NULL) {
    void* softhsm = dlopen("/usr/lib/softhsm/libsofthsm2.so", RTLD_NOW | RTLD_LOCAL);
    if (softhsm == NULL) return CKR_GENERAL_ERROR;
    CK_C_GetFunctionList obter = (CK_C_GetFunctionList)dlsym(softhsm, "C_GetFunctionList");
    CK_FUNCTION_LIST_PTR real = NULL;
    if (obter == NULL || obter(&real) != CKR_OK) return CKR_GENERAL_ERROR;
    lista = *real;
    original = real->C_GetSlotList;
    lista.C_GetSlotList = GetSlotList;
    tokenOriginal = real->C_GetTokenInfo;
    lista.C_GetTokenInfo = GetTokenInfo;
    sessaoOriginal = real->C_OpenSession;
    lista.C_OpenSession = OpenSession;
  }
  cresceu = 0;
  *saida = &lista;
  return CKR_OK;
}
