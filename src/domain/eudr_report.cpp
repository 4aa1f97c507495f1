/*
 * Turns registered amounts and dispatched volumes into one balance row for each EUDR number.
 * EudrBalances groups both code lists through collect under the spelling normalizeEudr gives,
 * fixes the starting amounts, and only then books the dispatches against them. normalizeEudr
 * decodes UTF-8, trims and lowers by code point and encodes again, so registered and dispatched
 * numbers meet under the same key.
 */
#include "domain/eudr_report.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace vd::domain {

namespace detail_eudr_report {

// One decoded character: its code point and byte length; a byte that does
// not start a valid sequence is taken alone with code point -1.
struct Decoded {
  long cp;
  std::size_t len;
};

// The lead byte gives the length and the first bits, each later byte adds six more: 0xC5 0xA0
// gives (0x05 << 6) | 0x20 = 0x160. The index must lie inside the text.
Decoded decodeAt(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  std::size_t len = 0;
  long cp = 0;
  if ((b & 0xE0) == 0xC0) {
    len = 2, cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, cp = b & 0x07;
  } else {
    return {-1, 1};
  }
  // A sequence cut off by the end of the text falls back to one raw byte, which keeps the loop
  // below within bounds.
  if (i + len > s.size()) return {-1, 1};
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, len};
}

void encode(std::string& out, long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The Unicode White_Space characters.
bool isSpace(long cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Lower case of the Latin, Greek and Cyrillic capitals; other characters
// stay as they are.
long lower(long cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  // U+00D7 is the multiplication sign in the middle of the capitals; adding 32 would turn it into
  // the division sign.
  if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)) return cp + 32;
  if (cp >= 0x100 && cp <= 0x17F) {
    // These exceptions must precede the parity rule that ends the block: it would turn U+0130 into
    // U+0131 and U+0178 into U+0179.
    if (cp == 0x130) return 'i';
    if (cp == 0x178) return 0xFF;
    // In these two runs the capitals are odd, so U+017D becomes U+017E; elsewhere in the block
    // they are even, so U+0160 becomes U+0161.
    if ((cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E)) return cp % 2 == 1 ? cp + 1 : cp;
    if (cp == 0x138 || cp == 0x149 || cp == 0x17F) return cp;
    return cp % 2 == 0 ? cp + 1 : cp;
  }
  if (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) return cp + 32;
  if (cp >= 0x410 && cp <= 0x42F) return cp + 32;
  if (cp >= 0x400 && cp <= 0x40F) return cp + 80;
  return cp;
}

struct AmountStat {
  double sum = 0;
  long count = 0;
  std::vector<std::string> names;
};

// Spellings that normalize alike share one entry. A code without a name still counts towards the
// average, and repeated names are kept once, in the order first met.
void collect(std::map<std::string, AmountStat>& stats, const std::vector<EudrCodeAmount>& codes) {
  for (const auto& code : codes) {
    AmountStat& stat = stats[normalizeEudr(code.Number)];
    stat.sum += code.Amount;
    ++stat.count;
    if (!code.Name.empty() && std::find(stat.names.begin(), stat.names.end(), code.Name) == stat.names.end()) {
      stat.names.push_back(code.Name);
    }
  }
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

}  // namespace detail_eudr_report

// The accepted amount matters only once a loaded one is set: 30 planned, 28 loaded and -1 accepted
// give 28, while -1 loaded gives 30 whatever was accepted.
double EudrCarriedVolume(double amount, double amount_loaded, double amount_accepted) {
  if (amount_loaded == -1) return amount;
  return amount_accepted == -1 ? amount_loaded : amount_accepted;
}

std::string normalizeEudr(std::string_view number) {
  namespace d = detail_eudr_report;
  std::vector<d::Decoded> chars;
  for (std::size_t i = 0; i < number.size();) {
    chars.push_back(d::decodeAt(number, i));
    i += chars.back().len;
  }
  std::size_t first = 0, last = chars.size();
  while (first < last && d::isSpace(chars[first].cp)) ++first;
  while (last > first && d::isSpace(chars[last - 1].cp)) --last;
  // Byte position in the input of the character being written. It advances by input lengths
  // because lowering can change them: U+0130 takes two bytes, its replacement 'i' one.
  std::size_t offset = 0;
  for (std::size_t k = 0; k < first; ++k) offset += chars[k].len;
  std::string out;
  for (std::size_t k = first; k < last; ++k) {
    // An undecodable byte has no code point to encode, so it is copied unchanged from the input.
    if (chars[k].cp < 0) {
      out += number[offset];
    } else {
      d::encode(out, d::lower(chars[k].cp));
    }
    offset += chars[k].len;
  }
  return out;
}

std::vector<ReportEudrBalance> EudrBalances(const std::vector<EudrCodeAmount>& source_codes,
                                            const std::vector<EudrCodeAmount>& warehouse_codes,
                                            const std::vector<EudrDispatch>& dispatches) {
  namespace d = detail_eudr_report;
  std::map<std::string, d::AmountStat> sources, warehouses;
  d::collect(sources, source_codes);
  d::collect(warehouses, warehouse_codes);

  std::map<std::string, ReportEudrBalance> report;  // keyed by number: byte order
  for (const auto& [number, stat] : sources) {
    auto& entry = report[number];
    // The count is at least 1, since collect creates an entry only for a code. Amounts of 100 and
    // 200 start the number at 150.
    entry.Balance = stat.sum / stat.count;
    entry.EudrSourceName = d::joined(stat.names);
  }
  for (const auto& [number, stat] : warehouses) {
    auto& entry = report[number];
    // Adds to the source average, or to 0 when the number occurs only among the warehouse codes.
    entry.Balance += stat.sum / stat.count;
    for (const auto& name : stat.names) {
      bool present = false;
      std::string_view rest = entry.EudrSourceName;
      while (!present && !rest.empty()) {
        const auto cut = rest.find(", ");
        present = rest.substr(0, cut) == name;
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 2);
      }
      if (present) continue;
      if (!entry.EudrSourceName.empty()) entry.EudrSourceName += ", ";
      entry.EudrSourceName += name;
    }
  }
  for (auto& [number, entry] : report) {
    entry.EudrNumber = number;
    // Fixed before any dispatch is booked; take changes Balance only, so shares do not depend on
    // the order of dispatches.
    entry.StartBalance = entry.Balance;
  }

  const auto take = [&](const std::string& number, double volume) {
    auto it = report.find(number);
    // A dispatch never creates a row: volume for an unregistered number is dropped.
    if (it == report.end()) return;
    it->second.Balance -= volume;
    it->second.DispatchedVolume += volume;
  };
  for (const auto& dispatch : dispatches) {
    if (!(dispatch.Volume > 0) || dispatch.Numbers.empty()) continue;
    if (dispatch.Numbers.size() == 1) {
      take(normalizeEudr(dispatch.Numbers.front()), dispatch.Volume);
      continue;
    }
    std::vector<std::pair<std::string, double>> valid;
    double starts = 0;
    for (const auto& raw : dispatch.Numbers) {
      std::string number = normalizeEudr(raw);
      auto it = report.find(number);
      // Skipping starts of 0 or below keeps the divisor positive whenever a share is computed;
      // with no number left, nothing is booked.
      if (it == report.end() || !(it->second.StartBalance > 0)) continue;
      starts += it->second.StartBalance;
      valid.emplace_back(std::move(number), it->second.StartBalance);
    }
    // With starts of 150 and 50, a volume of 40 splits into 30 and 10. Skipped numbers leave their
    // part to the others.
    for (const auto& [number, start] : valid) take(number, dispatch.Volume * start / starts);
  }

  std::vector<ReportEudrBalance> out;
  out.reserve(report.size());
  for (auto& [number, entry] : report) out.push_back(std::move(entry));
  return out;
}

}  // namespace vd::domain
