// Replays the stored fuzz inputs (the seeds and every input that once found
// a fault) through the checks of the fuzz targets, so the faults they found
// stay fixed in every build, not only in the fuzzing one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../fuzz/readers_check.h"
#include "../fuzz/report_check.h"

namespace dalven {
namespace {

template <typename Check>
void replay(const std::string& target, Check check) {
  const std::filesystem::path folder =
      std::filesystem::path(DALVEN_SOURCE_DIR) / "fuzz" / "corpus" / target;
  std::size_t replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string input{std::istreambuf_iterator<char>(in), {}};
    SCOPED_TRACE(entry.path().filename().string());
    try {
      check(input);
    } catch (const fuzz::Broken& broken) {
      ADD_FAILURE() << broken.what();
    } catch (const std::exception& escaped) {
      ADD_FAILURE() << "escaped: " << escaped.what();
    }
    ++replayed;
  }
  EXPECT_GT(replayed, 5u) << folder;
}

TEST(FuzzReplay, Readers) { replay("fuzz_readers", fuzz::check_readers); }

TEST(FuzzReplay, Report) { replay("fuzz_report", fuzz::check_report); }

}  // namespace
}  // namespace dalven
