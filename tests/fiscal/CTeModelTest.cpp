/*
 * Exercises a document tree that a TCTe builds whole: nested groups with default values, and lists
 * that start empty and create their own items. The tests build a document each and share no state,
 * so each can run alone. They cover defaults, version text, list indexing, and three ways of
 * changing a list from outside: assigning one item, copying a whole list, and handing over
 * ownership of one. Two template helpers carry the repeated work. One checks a refused assignment
 * and leaves two items behind for the calls that follow; the other fills lists recursively and
 * counts what it made.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fiscal/CTe.h"
#include "platform/rtl/FormatSettings.h"

namespace fiscal {
namespace {

// A document fresh from its constructor must be usable without null checks, so this walks the
// accessors before anything is assigned. It looks at three things in turn: that the groups are
// separate objects, that scalar fields hold their defaults, and that the lists reachable without
// going through an item are empty.
TEST(CTeModel, NewDocumentHoldsTheWholeTreeAtItsDefaults) {
  TCTe cte;

  // A set drops duplicates, so its size proves that no two accessors return the same object. Were
  // two of them wired to one group, the 17 addresses would collapse to 16. Taking them as const
  // void* lets unrelated types share one set. A group added to the root needs both its address
  // here and a higher expected count.
  const std::set<const void*> root = {
      &cte.infCTe(),  &cte.ide(),        &cte.Compl(),      &cte.emit(),      &cte.toma(),
      &cte.rem(),     &cte.exped(),      &cte.receb(),      &cte.dest(),      &cte.vPrest(),
      &cte.imp(),     &cte.infCTeNorm(), &cte.infCteComp(), &cte.infCteAnu(), &cte.autXML(),
      &cte.procCTe(), &cte.signature()};
  EXPECT_EQ(root.size(), 17u);

  const TInfCTeNorm& norm = cte.infCTeNorm();
  // The same address check one level down, over 19 groups. They are all present at once, although
  // a real document would use only some of them.
  const std::set<const void*> normObjects = {
      &norm.infCarga(),    &norm.infDoc(),     &norm.docAnt(),     &norm.seg(),
      &norm.rodo(),        &norm.rodoOS(),     &norm.aereo(),      &norm.aquav(),
      &norm.ferrov(),      &norm.duto(),       &norm.multimodal(), &norm.peri(),
      &norm.veicNovos(),   &norm.cobr(),       &norm.infCteSub(),  &norm.infGlobalizado(),
      &norm.infServVinc(), &norm.infServico(), &norm.infDocRef()};
  EXPECT_EQ(normObjects.size(), 19u);

  // Zero values and the first value of each enumeration, but for the two indicators.
  EXPECT_EQ(cte.ide().tpAmb, taProducao);
  EXPECT_EQ(cte.ide().tpEmis, teNormal);
  EXPECT_EQ(cte.ide().indGlobalizado, tiNao);
  EXPECT_EQ(norm.infCteSub().indAlteraToma, tiNao);
  EXPECT_EQ(cte.ide().modelo, 0);
  EXPECT_EQ(cte.ide().dhEmi, 0.0);
  EXPECT_EQ(cte.imp().ICMS().SituTrib, cst00);
  EXPECT_EQ(cte.infCTe().versao, 0.0);
  EXPECT_TRUE(cte.infCTe().Id.empty());
  EXPECT_EQ(cte.procCTe().tpAmb, taProducao);

  // Nested groups exist whatever the document type, the CT-e OS vehicle owner included.
  EXPECT_TRUE(norm.rodoOS().veic().prop().CNPJCPF.empty());
  EXPECT_EQ(cte.Compl().Entrega().noInter().hFim, 0.0);
  EXPECT_EQ(cte.ide().toma4().enderToma().cPais, 0);

  // Only lists that exist without adding an item first can be counted here. Lists held inside
  // items, such as the seals of a container, have no owner yet in a new document and are filled by
  // later tests.
  const int counts[] = {cte.autXML().Count(),
                        cte.ide().infPercurso().Count(),
                        cte.Compl().fluxo().pass().Count(),
                        cte.Compl().ObsCont().Count(),
                        cte.Compl().ObsFisco().Count(),
                        cte.vPrest().Comp().Count(),
                        norm.infCarga().infQ().Count(),
                        norm.infDoc().infNF().Count(),
                        norm.infDoc().infNFe().Count(),
                        norm.infDoc().infOutros().Count(),
                        norm.docAnt().emiDocAnt().Count(),
                        norm.seg().Count(),
                        norm.rodo().occ().Count(),
                        norm.rodo().valePed().Count(),
                        norm.rodo().veic().Count(),
                        norm.rodo().lacRodo().Count(),
                        norm.rodo().moto().Count(),
                        norm.aereo().natCarga().cinfManu().Count(),
                        norm.aquav().balsa().Count(),
                        norm.aquav().detCont().Count(),
                        norm.ferrov().ferroEnv().Count(),
                        norm.ferrov().detVag().Count(),
                        norm.peri().Count(),
                        norm.veicNovos().Count(),
                        norm.cobr().dup().Count(),
                        norm.infServVinc().infCTeMultimodal().Count(),
                        norm.infDocRef().Count()};
  for (int count : counts) EXPECT_EQ(count, 0);
}

TEST(CTeModel, VersaoStrWritesTheVersionWithAPoint) {
  // A comma decimal separator in the process settings must not leak into the attribute.
  rtl::TFormatSettings comma = rtl::FormatSettings();
  comma.DecimalSeparator = ',';
  rtl::ScopedFormatSettings scoped(comma);

  // The cases fix two rules. Zero and negative versions fall back to 2.00, while a positive value
  // is written as given, even one below 1: 0.5 gives 0.50. Two decimals are always written, so 3.1
  // becomes 3.10 and 12.5 becomes 12.50.
  const struct {
    double versao;
    const char* expected;
  } cases[] = {{0, "versao=\"2.00\""},    {-1, "versao=\"2.00\""},  {2, "versao=\"2.00\""},
               {3, "versao=\"3.00\""},    {3.1, "versao=\"3.10\""}, {0.5, "versao=\"0.50\""},
               {12.5, "versao=\"12.50\""}};
  // One object serves all the cases, which also shows that the text is worked out from the current
  // versao on each call and not kept from an earlier one.
  TInfCTe infCTe;
  for (const auto& c : cases) {
    infCTe.versao = c.versao;
    EXPECT_EQ(infCTe.VersaoStr(), c.expected) << c.versao;
  }
}

TEST(CTeModel, AddAppendsAndGetItemChecksTheIndex) {
  TCTe cte;
  TinfPercursoCollection& percurso = cte.ide().infPercurso();
  // Add and New both append and return a reference to the item now in the list, so assigning
  // through it changes the stored item. The checks below read the two back in the order they were
  // added, through GetItem, Items and the index operator.
  percurso.Add().UFPer = "PR";
  percurso.New().UFPer = "SC";
  ASSERT_EQ(percurso.Count(), 2);
  EXPECT_EQ(percurso.GetItem(0).UFPer, "PR");
  EXPECT_EQ(percurso.Items(1).UFPer, "SC");
  EXPECT_EQ(percurso[1].UFPer, "SC");

  // With two items the valid indexes are 0 and 1. The value 2 is the first one past the end, -1 is
  // below the start and 100 is far outside; the message must quote the index that was asked for.
  for (int bad : {2, -1, 100}) {
    try {
      percurso.GetItem(bad);
      ADD_FAILURE() << "no error for index " << bad;
    } catch (const rtl::EListError& e) {
      EXPECT_EQ(e.Message(), "List index out of bounds (" + std::to_string(bad) + ")");
    }
  }

  // Deleting index 0 moves the second item down, so "SC" is now at 0 and index 1 has become
  // invalid. That is why Delete(1) must raise where it would have worked a moment before.
  percurso.Delete(0);
  ASSERT_EQ(percurso.Count(), 1);
  EXPECT_EQ(percurso[0].UFPer, "SC");
  EXPECT_THROW(percurso.Delete(1), rtl::EListError);
  percurso.Clear();
  EXPECT_EQ(percurso.Count(), 0);
}

// SetItem refuses with both class names and leaves the items where they were; an index outside
// the list is reported as such first.
template <class List>
void ExpectSetItemRefused(List& list, const std::string& itemClass) {
  // The helper runs for dozens of lists from the same source lines, so the trace is what tells
  // which item class a failure belongs to.
  SCOPED_TRACE(itemClass);
  // Starting from an empty list makes the counts below hold whatever the list contained. It also
  // destroys the existing items, so references into this list taken before the call are no longer
  // valid. On return the list holds exactly two new items, which callers use to reach the lists
  // nested inside them.
  list.Clear();
  // Addresses are kept, not values: the items are blank and would compare alike, so only identity
  // can show that neither was replaced or reordered.
  const void* first = &list.Add();
  const void* second = &list.Add();
  typename List::ItemType other;
  try {
    list.SetItem(1, other);
    ADD_FAILURE() << "SetItem did not raise";
  } catch (const rtl::EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a " + itemClass + " to a " + itemClass);
  }
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(&list.Items(0), first);
  EXPECT_EQ(&list.Items(1), second);
  // Index 2 is one past the two items. The assignment would be refused as well, so getting
  // EListError and not EConvertError shows that the bounds are checked before the assignment is
  // tried.
  EXPECT_THROW(list.SetItem(2, other), rtl::EListError);
}

TEST(CTeModel, SetItemRaisesTheAssignmentErrorOnEveryList) {
  TCTe cte;
  TInfCTeNorm& norm = cte.infCTeNorm();
  ExpectSetItemRefused(cte.autXML(), "TautXMLCollectionItem");
  ExpectSetItemRefused(cte.ide().infPercurso(), "TinfPercursoCollectionItem");
  ExpectSetItemRefused(cte.Compl().fluxo().pass(), "TPassCollectionItem");
  ExpectSetItemRefused(cte.Compl().ObsCont(), "TObsContCollectionItem");
  ExpectSetItemRefused(cte.Compl().ObsFisco(), "TObsFiscoCollectionItem");
  ExpectSetItemRefused(cte.vPrest().Comp(), "TCompCollectionItem");
  ExpectSetItemRefused(norm.infCarga().infQ(), "TInfQCollectionItem");
  ExpectSetItemRefused(norm.infDoc().infNF(), "TInfNFCollectionItem");
  ExpectSetItemRefused(norm.infDoc().infNFe(), "TInfNFeCollectionItem");
  ExpectSetItemRefused(norm.infDoc().infOutros(), "TInfOutrosCollectionItem");

  // These items must be added after the helper has run on the three lists above, because it clears
  // them. The references stay usable below since only lists inside these items are passed to it
  // from here on.
  TInfNFCollectionItem& nf = norm.infDoc().infNF().Add();
  TInfNFeCollectionItem& nfe = norm.infDoc().infNFe().Add();
  TInfOutrosCollectionItem& outros = norm.infDoc().infOutros().Add();
  ExpectSetItemRefused(nf.infUnidTransp(), "TinfUnidTranspCollectionItem");
  ExpectSetItemRefused(nfe.infUnidTransp(), "TinfUnidTranspCollectionItem");
  ExpectSetItemRefused(outros.infUnidTransp(), "TinfUnidTranspCollectionItem");
  ExpectSetItemRefused(nf.infUnidCarga(), "TinfUnidCargaCollectionItem");
  ExpectSetItemRefused(nfe.infUnidCarga(), "TinfUnidCargaCollectionItem");
  ExpectSetItemRefused(outros.infUnidCarga(), "TinfUnidCargaCollectionItem");
  // Items(0) exists because the helper left two items in nf.infUnidTransp() a few lines earlier.
  // The same dependence on order holds for the other Items(0) calls in this test: a nested list
  // can only be checked after the list that contains it.
  TinfUnidTranspCollectionItem& unidTransp = nf.infUnidTransp().Items(0);
  ExpectSetItemRefused(unidTransp.infUnidCarga(), "TinfUnidCargaCollectionItem");
  ExpectSetItemRefused(unidTransp.lacUnidTransp(), "TlacUnidTranspCollectionItem");
  ExpectSetItemRefused(nf.infUnidCarga().Items(0).lacUnidCarga(), "TlacUnidCargaCollectionItem");

  ExpectSetItemRefused(norm.docAnt().emiDocAnt(), "TEmiDocAntCollectionItem");
  TEmiDocAntCollectionItem& emiDocAnt = norm.docAnt().emiDocAnt().Items(0);
  ExpectSetItemRefused(emiDocAnt.idDocAnt(), "TIdDocAntCollectionItem");
  ExpectSetItemRefused(emiDocAnt.idDocAnt().Items(0).idDocAntPap(), "TIdDocAntPapCollectionItem");
  ExpectSetItemRefused(emiDocAnt.idDocAnt().Items(0).idDocAntEle(), "TIdDocAntEleCollectionItem");
  ExpectSetItemRefused(norm.seg(), "TSegCollectionItem");
  ExpectSetItemRefused(norm.peri(), "TPeriCollectionItem");
  ExpectSetItemRefused(norm.veicNovos(), "TVeicNovosCollectionItem");
  ExpectSetItemRefused(norm.cobr().dup(), "TDupCollectionItem");
  ExpectSetItemRefused(norm.infServVinc().infCTeMultimodal(), "TinfCTeMultimodalCollectionItem");
  ExpectSetItemRefused(norm.infDocRef(), "TinfDocRefCollectionItem");

  ExpectSetItemRefused(norm.rodo().occ(), "TOccCollectionItem");
  ExpectSetItemRefused(norm.rodo().valePed(), "TValePedCollectionItem");
  ExpectSetItemRefused(norm.rodo().veic(), "TVeicCollectionItem");
  ExpectSetItemRefused(norm.rodo().lacRodo(), "TLacRodoCollectionItem");
  ExpectSetItemRefused(norm.rodo().moto(), "TMotoCollectionItem");
  ExpectSetItemRefused(norm.aereo().natCarga().cinfManu(), "TpInfManuCollectionItem");
  ExpectSetItemRefused(norm.aquav().balsa(), "TBalsaCollectionItem");
  ExpectSetItemRefused(norm.aquav().detCont(), "TdetContCollectionItem");
  TdetContCollectionItem& container = norm.aquav().detCont().Items(0);
  ExpectSetItemRefused(container.Lacre(), "TLacreCollectionItem");
  ExpectSetItemRefused(container.infDoc().infNF(), "TInfNFAquavCollectionItem");
  ExpectSetItemRefused(container.infDoc().infNFe(), "TInfNFeAquavCollectionItem");
  ExpectSetItemRefused(norm.ferrov().ferroEnv(), "TFerroEnvCollectionItem");
  ExpectSetItemRefused(norm.ferrov().detVag(), "TDetVagCollectionItem");
}

TEST(CTeModel, CopyListKeepsItsItemsWhenTheSourceCannotBeCopied) {
  TCTe cte;
  TinfPercursoCollection& percurso = cte.ide().infPercurso();
  percurso.Add().UFPer = "PR";
  // Keeping the address as well as the value tells an untouched item from one that was destroyed
  // and rebuilt with the same content.
  const void* kept = &percurso.Items(0);

  TinfPercursoCollection source;
  source.Add().UFPer = "SP";
  try {
    // The copy has to fail before the destination is changed. A version that cleared the list
    // first and then copied item by item would raise the same error but lose "PR".
    cte.ide().SetinfPercurso(source);
    ADD_FAILURE() << "copying a list with items did not raise";
  } catch (const rtl::EConvertError& e) {
    EXPECT_EQ(e.Message(),
              "Cannot assign a TinfPercursoCollectionItem to a TinfPercursoCollectionItem");
  }
  ASSERT_EQ(percurso.Count(), 1);
  EXPECT_EQ(&percurso.Items(0), kept);
  EXPECT_EQ(percurso[0].UFPer, "PR");
  EXPECT_EQ(source.Count(), 1);

  // Copying a list onto itself changes nothing; an empty source empties the list, in place.
  cte.ide().SetinfPercurso(percurso);
  // The list holds an item that cannot be copied, so copying it onto itself passes only if no item
  // assignment is attempted and the list is not cleared first.
  EXPECT_EQ(percurso.Count(), 1);
  cte.ide().SetinfPercurso(TinfPercursoCollection());
  // The list object itself must survive, since callers such as this test hold a reference to it
  // across the copy.
  EXPECT_EQ(&cte.ide().infPercurso(), &percurso);
  EXPECT_EQ(percurso.Count(), 0);

  TRodo& rodo = cte.infCTeNorm().rodo();
  rodo.veic().Add().placa = "ABC1234";
  TVeicCollection veicSource;
  // A blank item is enough: the refusal depends on the source having an item at all, not on what
  // its fields hold.
  veicSource.Add();
  EXPECT_THROW(rodo.Setveic(veicSource), rtl::EConvertError);
  ASSERT_EQ(rodo.veic().Count(), 1);
  EXPECT_EQ(rodo.veic()[0].placa, "ABC1234");
}

TEST(CTeModel, TakeListReplacesTheListAndFreesTheOldOne) {
  TCTe cte;
  cte.autXML().Add().CNPJCPF = "old";

  auto taken = std::make_unique<TautXMLCollection>();
  taken->Add().CNPJCPF = "12345678000195";
  taken->Add().CNPJCPF = "12345678909";
  // The raw pointer is read before the move, because the unique_ptr is null afterwards. Comparing
  // it with the accessor shows that the document adopts this very list and does not copy its
  // items, which the copying setters could not do.
  const TautXMLCollection* raw = taken.get();
  cte.SetautXML(std::move(taken));
  EXPECT_EQ(&cte.autXML(), raw);
  ASSERT_EQ(cte.autXML().Count(), 2);
  EXPECT_EQ(cte.autXML()[1].CNPJCPF, "12345678909");

  // Taking nothing leaves an empty list, never an empty reference.
  cte.SetautXML(nullptr);
  EXPECT_EQ(cte.autXML().Count(), 0);

  // Inside an item: a container's seals.
  TdetContCollectionItem& container = cte.infCTeNorm().aquav().detCont().Add();
  container.Lacre().Add().nLacre = "old";
  auto seals = std::make_unique<TLacreCollection>();
  seals->Add().nLacre = "L1";
  container.SetLacre(std::move(seals));
  ASSERT_EQ(container.Lacre().Count(), 1);
  EXPECT_EQ(container.Lacre()[0].nLacre, "L1");
}

// Adds two items to a list and fills each one through `fill`; answers the number of items made.
template <class List, class Fill>
int AddTwo(List& list, Fill fill) {
  int made = 0;
  // Each item counts as 1 plus whatever fill made inside it, so nested calls add up to the whole
  // subtree.
  for (int i = 0; i < 2; ++i) made += 1 + fill(list.Add());
  return made;
}
// For items with no list to fill. Returning 0 makes AddTwo answer 2, and the generic parameter
// lets one lambda serve all the item types.
const auto kLeaf = [](auto&) { return 0; };

int FillCargoUnit(TinfUnidCargaCollectionItem& unit) {
  unit.idUnidCarga = "UC";
  // Answers 2, so a list of two such units adds 2 * (1 + 2) = 6.
  return AddTwo(unit.lacUnidCarga(), kLeaf);
}
int FillTransportUnit(TinfUnidTranspCollectionItem& unit) {
  unit.idUnidTransp = "UT";
  // Answers 2 + 6 = 8, so a list of two transport units adds 2 * (1 + 8) = 18.
  return AddTwo(unit.lacUnidTransp(), kLeaf) + AddTwo(unit.infUnidCarga(), FillCargoUnit);
}
template <class Invoice>
int FillInvoice(Invoice& invoice) {
  // Answers 18 + 6 = 24 per invoice, so each of the three invoice lists adds 2 * (1 + 24) = 50,
  // the largest share of the total.
  return AddTwo(invoice.infUnidTransp(), FillTransportUnit) +
         AddTwo(invoice.infUnidCarga(), FillCargoUnit);
}

// Every list of the tree and every list inside its items, two items each; take lists are also
// replaced by lists that already hold items. Building and freeing must not leak.
TEST(CTeModel, EveryListFilledTwoLevelsDeepIsBuiltAndFreed) {
  int made = 0;
  {
    auto cte = std::make_unique<TCTe>();
    TInfCTeNorm& norm = cte->infCTeNorm();

    made += AddTwo(cte->autXML(), kLeaf);
    made += AddTwo(cte->ide().infPercurso(), kLeaf);
    made += AddTwo(cte->Compl().fluxo().pass(), kLeaf);
    made += AddTwo(cte->Compl().ObsCont(), kLeaf);
    made += AddTwo(cte->Compl().ObsFisco(), kLeaf);
    made += AddTwo(cte->vPrest().Comp(), kLeaf);
    made += AddTwo(norm.infCarga().infQ(), kLeaf);
    // The template argument has to be spelled out, since the type of fill cannot be deduced from
    // the bare name of a function template.
    made += AddTwo(norm.infDoc().infNF(), FillInvoice<TInfNFCollectionItem>);
    made += AddTwo(norm.infDoc().infNFe(), FillInvoice<TInfNFeCollectionItem>);
    made += AddTwo(norm.infDoc().infOutros(), FillInvoice<TInfOutrosCollectionItem>);
    // Three levels: the innermost call answers 2 + 2 = 4, the middle one 2 * (1 + 4) = 10, and
    // this list adds 2 * (1 + 10) = 22.
    made += AddTwo(norm.docAnt().emiDocAnt(), [](TEmiDocAntCollectionItem& emi) {
      return AddTwo(emi.idDocAnt(), [](TIdDocAntCollectionItem& id) {
        return AddTwo(id.idDocAntPap(), kLeaf) + AddTwo(id.idDocAntEle(), kLeaf);
      });
    });
    made += AddTwo(norm.seg(), kLeaf);
    made += AddTwo(norm.rodo().occ(), [](TOccCollectionItem& occ) {
      occ.emiOcc().CNPJ = "12345678000195";
      return 0;
    });
    made += AddTwo(norm.rodo().valePed(), kLeaf);
    made += AddTwo(norm.rodo().veic(), [](TVeicCollectionItem& veic) {
      veic.Prop().xNome = "owner";
      return 0;
    });
    made += AddTwo(norm.rodo().lacRodo(), kLeaf);
    made += AddTwo(norm.rodo().moto(), kLeaf);
    made += AddTwo(norm.aereo().natCarga().cinfManu(), kLeaf);
    made += AddTwo(norm.aquav().balsa(), kLeaf);
    made += AddTwo(norm.aquav().detCont(), [](TdetContCollectionItem& container) {
      return AddTwo(container.Lacre(), kLeaf) + AddTwo(container.infDoc().infNF(), kLeaf) +
             AddTwo(container.infDoc().infNFe(), kLeaf);
    });
    made += AddTwo(norm.ferrov().ferroEnv(), [](TFerroEnvCollectionItem& ferrovia) {
      ferrovia.enderFerro().xMun = "CURITIBA";
      return 0;
    });
    made += AddTwo(norm.ferrov().detVag(), kLeaf);
    made += AddTwo(norm.peri(), kLeaf);
    made += AddTwo(norm.veicNovos(), kLeaf);
    made += AddTwo(norm.cobr().dup(), kLeaf);
    made += AddTwo(norm.infServVinc().infCTeMultimodal(), kLeaf);
    made += AddTwo(norm.infDocRef(), kLeaf);

    // Take lists replaced while they hold items: the replaced lists and their items go.
    auto seg = std::make_unique<TSegCollection>();
    // The list being replaced was filled above, and its two items stay in the count: made records
    // items created, not items still alive.
    made += AddTwo(*seg, kLeaf);
    norm.Setseg(std::move(seg));
    auto unidTransp = std::make_unique<TinfUnidTranspNFCollection>();
    made += AddTwo(*unidTransp, FillTransportUnit);
    norm.infDoc().infNF()[0].SetinfUnidTransp(std::move(unidTransp));
    auto lacres = std::make_unique<TLacreCollection>();
    made += AddTwo(*lacres, kLeaf);
    norm.aquav().detCont()[1].SetLacre(std::move(lacres));

    // Reads through the transport list just handed over, down to its deepest level, to show that
    // nested items moved along with it.
    EXPECT_EQ(norm.infDoc().infNF()[0].infUnidTransp()[1].infUnidCarga()[1].lacUnidCarga().Count(),
              2);
    EXPECT_EQ(norm.aquav().detCont()[1].Lacre().Count(), 2);
    EXPECT_EQ(norm.seg().Count(), 2);
  }
  // Checked after the block has destroyed the document. The calls above add up to 252, so losing
  // even one two-item list gives 250 and fails; adding lists only raises the total.
  EXPECT_GT(made, 250);
}

}  // namespace
}  // namespace fiscal
