// Operation sequences on the vector dataset: the events they fire, in order, the state they
// leave and the error they raise.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/rtl/Text.h"
#include "tests/platform/dataset/Fixture.h"

namespace dstest {
namespace {

using db::TDataAction;
using db::TDataSetState;

// A state the table never expects becomes "Other", which matches no case and so fails the
// comparison; names also make that failure readable.
const char* StateName(TDataSetState s) {
  switch (s) {
    case TDataSetState::dsInactive:
      return "Inactive";
    case TDataSetState::dsBrowse:
      return "Browse";
    case TDataSetState::dsEdit:
      return "Edit";
    case TDataSetState::dsInsert:
      return "Insert";
    default:
      return "Other";
  }
}

// One scenario per entry, each run on a dataset of its own. The expected events form one
// space-separated string compared whole, so a missing, extra or reordered event fails the case.
struct Case {
  const char* name;
  int rows;            // rows loaded before the sequence
  const char* setup;   // operations whose events are not recorded
  const char* ops;     // recorded operations
  const char* events;  // expected events
  const char* state;   // expected state afterwards
  const char* error;   // text the last operation raised ("" for none)
  const char* names;   // Nome of every row afterwards, '|'-separated ("*" skips the check)
};

// Operations: open close first last next prior append insert edit post cancel delete,
// set=<Nome>, clear (Nome null), refuse=<n> (posts refused), onerror=<retry|abort|fail>[,...]
// (answers of the post, edit and delete error events in turn), newfail (OnNewRecord raises).
const Case kCases[] = {
    {"OpenNonEmpty", 2, "", "open", "BeforeOpen AfterOpen AfterScroll", "Browse", "", "a|b"},
    {"OpenEmpty", 0, "", "open", "BeforeOpen AfterOpen", "Browse", "", ""},
    {"Close", 2, "open", "close", "BeforeClose AfterClose", "Inactive", "", "*"},
    {"Append", 2, "open", "append", "BeforeInsert BeforeScroll OnNewRecord AfterInsert AfterScroll",
     "Insert", "", "*"},
    {"AppendPost", 2, "open", "append set=z post",
     "BeforeInsert BeforeScroll OnNewRecord AfterInsert AfterScroll BeforePost AfterPost", "Browse",
     "", "a|b|z"},
    {"InsertPostGoesBeforeCurrent", 2, "open next", "insert set=z post",
     "BeforeInsert BeforeScroll OnNewRecord AfterInsert AfterScroll BeforePost AfterPost", "Browse",
     "", "a|z|b"},
    {"InsertIntoEmpty", 0, "open", "insert set=z post",
     "BeforeInsert BeforeScroll OnNewRecord AfterInsert AfterScroll BeforePost AfterPost", "Browse",
     "", "z"},
    {"EditPost", 2, "open", "edit set=x post", "BeforeEdit AfterEdit BeforePost AfterPost",
     "Browse", "", "x|b"},
    {"EditCancel", 2, "open", "edit set=x cancel", "BeforeEdit AfterEdit BeforeCancel AfterCancel",
     "Browse", "", "a|b"},
    {"ModifiedEditPostedByScroll", 2, "open", "edit set=x next",
     "BeforeEdit AfterEdit BeforePost AfterPost BeforeScroll AfterScroll", "Browse", "", "x|b"},
    {"UnmodifiedEditCancelledByScroll", 2, "open", "edit next",
     "BeforeEdit AfterEdit BeforeCancel AfterCancel BeforeScroll AfterScroll", "Browse", "", "a|b"},
    {"Delete", 3, "open next", "delete", "BeforeDelete BeforeScroll AfterDelete AfterScroll",
     "Browse", "", "a|c"},
    {"DeleteWhileInsertingCancels", 2, "open", "insert delete",
     "BeforeInsert BeforeScroll OnNewRecord AfterInsert AfterScroll BeforeCancel AfterCancel",
     "Browse", "", "a|b"},
    {"DeleteEmpty", 0, "open", "delete", "", "Browse",
     "Cannot perform this operation on an empty dataset", ""},
    {"EditEmptyInserts", 0, "open", "edit",
     "BeforeInsert BeforeScroll OnNewRecord AfterInsert AfterScroll", "Insert", "", "*"},
    {"RefusedPostRetriedThenAborted", 2, "open refuse=5 onerror=retry,abort", "edit set=x post",
     "BeforeEdit AfterEdit BeforePost PostError:retry PostError:abort", "Edit", "Operation aborted",
     "*"},
    {"RefusedPostRetriedThenPosted", 2, "open refuse=1 onerror=retry", "edit set=x post",
     "BeforeEdit AfterEdit BeforePost PostError:retry AfterPost", "Browse", "", "x|b"},
    {"RefusedPostFails", 2, "open refuse=1 onerror=fail", "edit set=x post",
     "BeforeEdit AfterEdit BeforePost PostError:fail", "Edit", "Record locked by another user",
     "*"},
    {"RequiredFieldRefusesPost", 2, "open onerror=fail", "edit clear post",
     "BeforeEdit AfterEdit BeforePost PostError:fail", "Edit", "Field 'Nome' must have a value",
     "*"},
    {"FailingNewRecordLeavesBrowse", 2, "open newfail", "append",
     "BeforeInsert BeforeScroll OnNewRecord", "Browse", "no new record", "a|b"},
    {"PostOutsideEditDoesNothing", 2, "open", "post", "", "Browse",
     "Dataset not in edit or insert mode", "a|b"},
    // The first Next finds the end (and still scrolls); once Eof is known only BeforeScroll.
    {"ScrollPastTheEnd", 1, "open", "next next", "BeforeScroll AfterScroll BeforeScroll", "Browse",
     "", "a"},
};

class States : public ::testing::TestWithParam<Case> {};

TEST_P(States, EventsStateAndError) {
  const Case& c = GetParam();
  std::vector<std::vector<rtl::Variant>> rows;
  // Row i gets Id i + 1 and the letter i places after 'a', so three rows are (1, a), (2, b) and
  // (3, c); the expected names in the table rest on this.
  for (int i = 0; i < c.rows; ++i)
    rows.push_back({i + 1, std::string(1, static_cast<char>('a' + i))});
  // The last value in Nome's column marks it as required, which is what makes "clear post" fail.
  auto ds = MakeDataSet({{"Id", db::ftInteger}, {"Nome", db::ftString, 10, true}}, rows);
  std::string log;
  std::vector<std::string> answers;
  size_t nextAnswer = 0;
  bool newFail = false;
  // Builds a handler that answers from the shared list. The name is captured by value because the
  // handler is called long after this function has returned; everything else is captured by
  // reference and lives as long as the test body.
  auto errorEvent = [&](const char* name) {
    return [&, name](db::TDataSet&, db::EDatabaseError&, TDataAction& action) {
      // Each call uses up one answer, so "retry,abort" retries once and then aborts. With the list
      // exhausted the answer is "fail", which ends a post that keeps being refused instead of
      // retrying it for ever.
      const std::string a = nextAnswer < answers.size() ? answers[nextAnswer++] : "fail";
      action = a == "retry"   ? TDataAction::daRetry
               : a == "abort" ? TDataAction::daAbort
                              : TDataAction::daFail;
      log += std::string(log.empty() ? "" : " ") + name + ":" + a;
    };
  };
  std::string error;
  // Runs a space-separated list in order and goes on after an operation that raises. Setup and
  // recorded operations share it, along with the error text, the answers and the newfail flag.
  auto run = [&](const std::string& ops) {
    std::istringstream in(ops);
    std::string op;
    while (in >> op) {
      // Cleared before every operation, so the text left at the end belongs to the last one alone.
      error.clear();
      try {
        if (op == "open")
          ds->Open();
        else if (op == "close")
          ds->Close();
        else if (op == "first")
          ds->First();
        else if (op == "last")
          ds->Last();
        else if (op == "next")
          ds->Next();
        else if (op == "prior")
          ds->Prior();
        else if (op == "append")
          ds->Append();
        else if (op == "insert")
          ds->Insert();
        else if (op == "edit")
          ds->Edit();
        else if (op == "post")
          ds->Post();
        else if (op == "cancel")
          ds->Cancel();
        else if (op == "delete")
          ds->Delete();
        else if (op == "clear")
          ds->FieldByName("Nome").Clear();
        else if (op.rfind("set=", 0) == 0)
          ds->FieldByName("Nome").SetAsString(op.substr(4));
        else if (op.rfind("refuse=", 0) == 0)
          ds->RefusePosts = std::stoi(op.substr(7));
        else if (op.rfind("onerror=", 0) == 0) {
          // Answers are separated by commas because spaces already separate operations; they are
          // added to the list, not put in place of earlier ones.
          std::istringstream list(op.substr(8));
          for (std::string a; std::getline(list, a, ',');) answers.push_back(a);
        } else if (op == "newfail")
          newFail = true;
        else
          FAIL() << "unknown operation " << op;
      } catch (const rtl::Exception& e) {
        // Only the library's own exceptions count as an expected error; any other type escapes and
        // fails the test.
        error = e.Message();
      }
    }
  };
  // The error handlers are in place before the setup runs, but the other events are recorded only
  // after it, so the events of an "open" in the setup stay out of the log.
  ds->OnPostError = errorEvent("PostError");
  ds->OnEditError = errorEvent("EditError");
  ds->OnDeleteError = errorEvent("DeleteError");
  run(c.setup);
  ASSERT_EQ(error, "") << "setup";
  RecordEvents(*ds, log);
  if (newFail) {
    // The setup only raised a flag; the raising handler is assigned here, after RecordEvents, so
    // that it is the one in force. It therefore logs its own name, and the leading space is right
    // because BeforeInsert and BeforeScroll have been logged by then.
    ds->OnNewRecord = [&](db::TDataSet&) {
      log += " OnNewRecord";
      throw db::EDatabaseError("no new record");
    };
  }
  run(c.ops);
  EXPECT_EQ(log, c.events);
  EXPECT_STREQ(StateName(ds->State()), c.state);
  // The expected text may be just part of the message. An empty one is found in any message, so
  // the next check separately demands that nothing was raised.
  EXPECT_NE(error.find(c.error), std::string::npos) << error;
  if (std::string(c.error).empty()) {
    EXPECT_EQ(error, "");
  }
  if (std::string(c.names) != "*") {
    // An edit still open is dropped so that the names come from stored rows. This and the walk
    // below may fire events, so they come after the log and the state have been compared.
    if (ds->State() != TDataSetState::dsBrowse) ds->Cancel();
    std::string names;
    // Joins the names with '|' between them and none in front, so three rows read "a|b|z" and no
    // rows give "".
    for (const std::string& n : ColumnValues(*ds, "Nome")) names += (names.empty() ? "" : "|") + n;
    if (!ds->Active()) names.clear();
    EXPECT_EQ(names, c.names);
  }
}

// Each case's name becomes part of its test's name, so names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sequences, States, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dstest
