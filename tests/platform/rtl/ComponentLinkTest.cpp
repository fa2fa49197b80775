#include "platform/rtl/ComponentLink.h"

#include <gtest/gtest.h>

#include <memory>

namespace rtl {
namespace {

struct Alvo : TNotificaDestruicao {};

TEST(ComponentLink, ClearsWhenTheTargetIsDestroyedAndOnlyThen) {
  auto a = std::make_unique<Alvo>();
  auto b = std::make_unique<Alvo>();
  TLink<Alvo> l1, l2;
  int avisos = 0;
  l1.AoRemover = [&] { ++avisos; };
  l1.Set(a.get());
  l2.Set(a.get());
  // Relinking withdraws from the former target: its destruction no longer concerns l1.
  l1.Set(b.get());
  a.reset();
  EXPECT_EQ(l2.Get(), nullptr);
  EXPECT_EQ(l1.Get(), b.get());
  EXPECT_EQ(avisos, 0);
  b.reset();
  EXPECT_EQ(l1.Get(), nullptr);
  EXPECT_EQ(avisos, 1);
}

TEST(ComponentLink, ALinkDestroyedFirstLeavesNothingBehind) {
  Alvo alvo;
  {
    TLink<Alvo> l;
    l.Set(&alvo);
  }
  TLink<Alvo> l2;
  l2.Set(&alvo);
  l2.Set(static_cast<Alvo*>(nullptr));
  EXPECT_FALSE(l2);
}  // alvo's destructor must not touch the links gone before it (ASan would report it)

}  // namespace
}  // namespace rtl
