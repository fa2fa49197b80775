// One owning handle for objects of C libraries: std::unique_ptr whose deleter calls the
// library's own free function. The handle is move-only, frees once, and never calls the free
// function with nullptr.
//
//   rtl::CHandle<EVP_PKEY, EVP_PKEY_free> key(EVP_PKEY_new());
//   rtl::CHandle<xmlChar, [](xmlChar* p) { xmlFree(p); }> text(xmlNodeGetContent(node));
//
// A lambda stands in where the free function is a macro or a function pointer variable.
#pragma once

#include <memory>

namespace rtl {

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};

template <class T, auto Free>
using CHandle = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace rtl
