/*
 * Checks the shared test helpers themselves: scratch folders vanish, shell commands report status
 * and output, and the scoped clock, random generator and format settings give back what they
 * replaced. The scopes act on process-wide state, so the tests nest them or look again after the
 * block closes.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/rtl/DateTime.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

TEST(ScratchDir, IsRemovedWithReadOnlyContents) {
  fs::path where;
  {
    ScratchDir dir;
    where = dir.Path();
    EXPECT_EQ(where.parent_path(), fs::temp_directory_path());
    fs::create_directories(dir.Path() / "a" / "b");
    WriteFile(dir / "a/b/file", "bytes");
    EXPECT_EQ(ReadFile(dir.Path() / "a" / "b" / "file"), "bytes");
    // Rights are taken away from the inside out, since a closed parent folder would bar the way to
    // its children.
    fs::permissions(dir.Path() / "a" / "b" / "file", fs::perms::owner_read);
    fs::permissions(dir.Path() / "a" / "b", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(dir.Path() / "a", fs::perms::none);
    ScratchDir other;
    EXPECT_NE(other.Path(), where);
  }
  EXPECT_FALSE(fs::exists(where));
}

TEST(RunCommand, StatusAndStreams) {
  // The three modes differ only in what happens to "err"; the exit status of 3 must come through
  // in each.
  const std::string command = "echo out; echo err >&2; exit 3";
  const struct {
    Stderr err;
    const char* output;
  } cases[] = {{Stderr::Merge, "out\nerr\n"}, {Stderr::Discard, "out\n"}, {Stderr::Keep, "out\n"}};
  for (const auto& c : cases) {
    const CommandResult r = RunCommand(command, c.err);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, c.output);
  }
  // The shell kills itself here, so there is no exit code to report and the status is -1.
  EXPECT_EQ(RunCommand("kill -9 $$").status, -1);
  // Without quoting, the shell would expand $HOME and run x.
  const std::string odd = "it's a \"test\" $HOME `x`";
  EXPECT_EQ(RunCommand("printf %s " + Quote(odd)).output, odd);
}

TEST(Seams, ScopesRestoreWhatWasThere) {
  const rtl::TDateTime t1 = rtl::EncodeDate(2020, 1, 2);
  const rtl::TDateTime t2 = rtl::EncodeDate(2021, 3, 4);
  {
    ScopedClock outer(t1);
    {
      ScopedClock inner(t2, 60);
      EXPECT_EQ(rtl::GetClock().Now(), t2);
      EXPECT_EQ(rtl::GetClock().UtcOffsetMinutes(t2), 60);
    }
    EXPECT_EQ(rtl::GetClock().Now(), t1);
  }
  EXPECT_NE(rtl::GetClock().Now(), t1);

  uint32_t first = 0;
  {
    ScopedRandom seeded(42u);
    first = rtl::Random(1000000);
    {
      ScopedRandom again(42u);
      EXPECT_EQ(rtl::Random(1000000), first);
    }
    EXPECT_NE(rtl::Random(1000000), first);  // the outer generator went on
  }

  {
    ScopedFormatSettings keep(rtl::FormatSettings());
    rtl::FormatSettings().DecimalSeparator = '.';
  }
  // Relies on the comma being the separator in force before the block.
  EXPECT_EQ(rtl::FormatSettings().DecimalSeparator, ',');
}

}  // namespace
}  // namespace testsupport

namespace testsupport {
namespace {

TEST(SharedData, AMissingFolderFailsUnderCI) {
  const char* saved = std::getenv("CI");
  // Copied because setenv may invalidate the text getenv returned; afterwards the pointer only
  // tells whether CI was set at all.
  const std::string previous = saved ? saved : "";
  setenv("CI", "true", 1);
  EXPECT_TRUE(InCI());
  EXPECT_FATAL_FAILURE(TRELM_REQUIRE_SHARED("/nonexistent/schemas", "official schemas"),
                       "official schemas not found at /nonexistent/schemas (CI=true)");
  // Being set is not enough: "1" does not count as CI, while "true" does.
  setenv("CI", "1", 1);
  EXPECT_FALSE(InCI());
  if (saved)
    setenv("CI", previous.c_str(), 1);
  else
    unsetenv("CI");
}

}  // namespace
}  // namespace testsupport
