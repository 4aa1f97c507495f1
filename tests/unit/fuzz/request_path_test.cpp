// The fuzz corpus of the request path (every input that ever crashed the
// target, and the inputs that found new paths) replayed through the fuzz
// entry: each must be served without a panic of the barrier, and whatever
// comes back must be HTTP answers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../../../fuzz/request_path.hpp"

namespace unit_fuzz {

namespace {

TEST(RequestPathCorpus, EveryInputIsServedWithoutAPanic) {
  const auto dir = std::filesystem::path(VD_SOURCE_DIR) / "fuzz" / "corpus" / "request_path";
  std::size_t inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string panic;
    const std::string out = vd::fuzz::requestPath(bytes, &panic);
    EXPECT_EQ(panic, "") << entry.path().filename();
    if (!out.empty()) {
      EXPECT_TRUE(out.starts_with("HTTP/1.")) << entry.path().filename() << ": " << out.substr(0, 80);
    }
    ++inputs;
  }
  EXPECT_GE(inputs, 10u);
}

}  // namespace

}  // namespace unit_fuzz
