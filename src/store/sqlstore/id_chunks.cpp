// Chunks of id lists (sqlstore/id_chunks.hpp).

#include "store/sqlstore/id_chunks.hpp"

#include <algorithm>
#include <set>

namespace vd::sqlstore {

std::vector<std::vector<std::string>> idChunks(const std::vector<std::string>& ids) {
  constexpr std::size_t kSizes[] = {16, 128, 1024};
  std::vector<std::string> distinct;
  // Membership only; the order of the output comes from distinct, which keeps the first appearance
  // of each id.
  std::set<std::string, std::less<>> seen;
  for (const auto& id : ids) {
    if (seen.insert(id).second) distinct.push_back(id);
  }
  std::vector<std::vector<std::string>> out;
  for (std::size_t at = 0; at < distinct.size(); at += kSizes[2]) {
    const std::size_t n = std::min(kSizes[2], distinct.size() - at);
    std::vector<std::string> chunk(distinct.begin() + static_cast<std::ptrdiff_t>(at),
                                   distinct.begin() + static_cast<std::ptrdiff_t>(at + n));
    // n is between 1 and 1024, so a size is always found and chunk.back() below exists. With 1100
    // distinct ids the chunks hold 1024 and 76, and the second is padded to 128.
    const std::size_t size = *std::find_if(std::begin(kSizes), std::end(kSizes), [&](std::size_t s) { return s >= n; });
    chunk.resize(size, chunk.back());
    out.push_back(std::move(chunk));
  }
  return out;
}

}  // namespace vd::sqlstore
