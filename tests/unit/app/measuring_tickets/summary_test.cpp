// The measured volumes of a ticket reply per papiNet code, and how they are
// shared over the assortments of a cargo.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/measuring_tickets.hpp"
#include "domain/measuring_tickets.hpp"

namespace unit_app_measuring_tickets {

namespace measuring_tickets_unit_test {

using vd::app::MeasuringTickets;
using vd::domain::FeedbackAssortment;
using vd::domain::TpAnswer;

// A reply with one ticket and one sequence holding these line items; the
// prefixes differ from the usual ones on purpose.
std::string reply(const std::string& items) {
  return R"(<?xml version="1.0"?><S:Envelope xmlns:S="http://schemas.xmlsoap.org/soap/envelope/" xmlns:p="urn:p">)"
         "<S:Body><p:MeasuringTicket><p:MeasuringTicketSequence>" +
         items + "</p:MeasuringTicketSequence></p:MeasuringTicket></S:Body></S:Envelope>";
}

// Builds one line item. A downgrade gets its own QuantityInformation inside DownGradingInfo, apart
// from the main one, so the parser has to read both. Without a downgrade the element is left out
// entirely.
std::string item(const std::string& identifier, const std::string& quantities, const std::string& downgrade = "") {
  std::string out = "<p:MeasuringTicketSequenceLineItem><p:Product><p:ProductIdentifier>" + identifier +
                    "</p:ProductIdentifier></p:Product><p:QuantityInformation>" + quantities +
                    "</p:QuantityInformation>";
  if (!downgrade.empty()) {
    out += "<p:DownGradingInfo><p:QuantityInformation>" + downgrade + "</p:QuantityInformation></p:DownGradingInfo>";
  }
  return out + "</p:MeasuringTicketSequenceLineItem>";
}

// The value is inserted as given, so a case can pass blanks, nothing, or text that is no number.
// AdjustmentType is omitted when empty, because its presence is what the informational cases test.
std::string qty(const std::string& type, const std::string& value, bool informational = false,
                const std::string& adjustment = "") {
  const std::string name = informational ? "p:InformationalQuantity" : "p:Quantity";
  std::string out = "<" + name + " QuantityType=\"" + type + "\"";
  if (!adjustment.empty()) out += " AdjustmentType=\"" + adjustment + "\"";
  return out + "><p:Value UOM=\"CubicMeter\">" + value + "</p:Value></" + name + ">";
}

// Turns the reply lines into a map from code to quantity so that cases need not depend on their
// order. A parse error is reported through EXPECT, since ASSERT cannot be used in a function that
// returns a value, and an empty map comes back.
std::map<std::string, std::string> summary(const std::string& xml) {
  auto lines = MeasuringTickets::ParseAndSummarizeMeasuringTicketXML(xml);
  EXPECT_TRUE(lines) << (lines ? "" : lines.error());
  std::map<std::string, std::string> out;
  if (lines) {
    for (auto& line : *lines) {
      // Checked before the lookups, because operator[] would add a missing key and hide that it
      // was absent.
      EXPECT_EQ(line.size(), 2u);
      out[line["papinet_code"]] = line["quantity"];
    }
  }
  return out;
}

TEST(MeasuringTicketSummary, VolumeRulesCodesAndSums) {
  using M = std::map<std::string, std::string>;
  // The volume of an item is picked in this order: a SolidWoodVolume quantity, then an
  // informational one without adjustment, then SolidWoodGrossVolume, and otherwise 0. The position
  // in the XML does not matter. Items with the same code are added up, as in 12.3 + 0.0456 =
  // 12.3456, printed as 12.346. An identifier shorter than four characters, such as "AB", falls
  // under the empty code.
  struct Case {
    const char* name;
    std::string items;
    M expected;
  } cases[] = {
      {"a quantity wins over an informational one",
       item("1111", qty("SolidWoodVolume", "5", true) + qty("SolidWoodVolume", "2")), M{{"1111", "2.000"}}},
      {"an adjusted informational quantity is skipped",
       item("1111", qty("SolidWoodVolume", "5", true, "Deduction") + qty("SolidWoodGrossVolume", "4")),
       M{{"1111", "4.000"}}},
      {"an unadjusted informational quantity before the gross volume",
       item("1111", qty("SolidWoodGrossVolume", "4") + qty("SolidWoodVolume", "3", true)), M{{"1111", "3.000"}}},
      {"nothing that counts is 0", item("1111", qty("Other", "9")), M{{"1111", "0.000"}}},
      {"the first four characters, or the empty code",
       item("ABCDEFG", qty("SolidWoodVolume", "1")) + item("AB", qty("SolidWoodVolume", "2")),
       M{{"ABCD", "1.000"}, {"", "2.000"}}},
      {"the downgrade adds", item("1111", qty("SolidWoodVolume", "2"), qty("SolidWoodVolume", "0.5")),
       M{{"1111", "2.500"}}},
      {"sums print with three decimals",
       item("1111", qty("SolidWoodVolume", "12.3")) + item("1111", qty("SolidWoodVolume", "0.0456")) +
           item("2222", qty("SolidWoodVolume", "\n 7 \n")),
       M{{"1111", "12.346"}, {"2222", "7.000"}}},
      {"an empty value reads as 0", item("1111", qty("SolidWoodVolume", "")), M{{"1111", "0.000"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(summary(reply(c.items)), c.expected) << c.name;

  // The last product identifier of the line item names the code.
  const std::string two_ids =
      "<p:MeasuringTicketSequenceLineItem><p:Product><p:ProductIdentifier>1111</p:ProductIdentifier>"
      "<p:ProductIdentifier>3333x</p:ProductIdentifier></p:Product><p:QuantityInformation>" +
      qty("SolidWoodVolume", "1") + "</p:QuantityInformation></p:MeasuringTicketSequenceLineItem>";
  // The chosen identifier is cut to four characters like any other, so "3333x" becomes 3333, and
  // nothing is booked under 1111.
  EXPECT_EQ(summary(reply(two_ids)), (M{{"3333", "1.000"}}));
  // Halves of the binary value go to even: 0.0625 is exact, 1.0005 lies below the half.
  EXPECT_EQ(summary(reply(item("1111", qty("SolidWoodVolume", "0.0625")))), (M{{"1111", "0.062"}}));
}

TEST(MeasuringTicketSummary, FaultsAndFailures) {
  const std::string fault =
      R"(<S:Envelope xmlns:S="http://schemas.xmlsoap.org/soap/envelope/"><S:Body><S:Fault><faultstring>no)"
      "</faultstring></S:Fault></S:Body></S:Envelope>";
  // A SOAP fault counts as a successful parse without lines, so the caller sees an empty result
  // and not an error.
  auto none = MeasuringTickets::ParseAndSummarizeMeasuringTicketXML(fault);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Four kinds of bad input: a decimal comma, a non-number in a quantity type that would not count
  // anyway, a wrong root element, and text that is not XML. The second shows that values are read
  // before their type decides whether they matter.
  for (const std::string& bad :
       {reply(item("1111", qty("SolidWoodVolume", "3,5"))), reply(item("1111", qty("Other", "x"))),
        std::string("<Other/>"), std::string("not xml")}) {
    auto failed = MeasuringTickets::ParseAndSummarizeMeasuringTicketXML(bad);
    ASSERT_FALSE(failed) << bad;
    // Finding the prefix at position 0 means the message starts with it; the rest of the text is
    // left open.
    EXPECT_EQ(failed.error().rfind("failed to parse XML: ", 0), 0u) << failed.error();
  }
}

// The accepted amount starts at -1, a value no case expects, so a line that the sharing failed to
// write would show up in the comparison.
FeedbackAssortment line(const std::string& code, double loaded, std::vector<std::string> alt = {}) {
  FeedbackAssortment a;
  a.PapinetCode = code;
  a.AmountLoaded = loaded;
  a.AmountAccepted = -1;
  a.PapinetAltCodes = std::move(alt);
  return a;
}

TEST(MeasuredVolumeSharing, Cases) {
  // In the worked example the two X answers total 12 and are split 8 to 4 by load. W takes the 5
  // of Y through its alternative code. Z matches no line, so its 3 goes to the lines no answer
  // matched, by load: all to Q, nothing to R. When no such line remains, the answer is refused, as
  // in the case with flags true and false. An equal split is rounded to three decimals, so 1 over
  // three lines gives 0.333 each.
  struct Case {
    const char* name;
    std::vector<FeedbackAssortment> lines;
    std::vector<std::pair<std::string, double>> answers;
    std::vector<double> accepted;
    std::vector<bool> answer_accepted;
  } cases[] = {
      {"the worked example",
       {line("X", 8), line("X", 4), line("W", 6, {"Y"}), line("Q", 2), line("R", 0)},
       {{"X", 10}, {"X", 2}, {"Y", 5}, {"Z", 3}},
       {8, 4, 5, 3, 0},
       {true, true, true, true}},
      {"a primary code goes to its line only", {line("X", 1), line("W", 9, {"X"})}, {{"X", 6}}, {6, 0}, {true}},
      {"one member without load takes all", {line("X", 0), line("Q", 3)}, {{"X", 6}}, {6, 0}, {true}},
      {"members without load take equal parts",
       {line("X", 0), line("X", 0), line("X", 0)},
       {{"X", 1}},
       {0.333, 0.333, 0.333},
       {true}},
      {"codes matching no line are shared by load", {line("A", 1), line("B", 3)}, {{"Z", 8}}, {2, 6}, {true}},
      {"an unset load counts as nothing", {line("X", -1), line("X", 2)}, {{"X", 4}}, {0, 4}, {true}},
      {"nothing left over: the unplaced answer is refused", {line("X", 1)}, {{"X", 2}, {"Z", 1}}, {2}, {true, false}},
      {"no answers: every line 0", {line("X", 5)}, {}, {0}, {}},
  };
  // Taken by non-const reference because the sharing writes the accepted amounts into the lines of
  // the case itself.
  for (Case& c : cases) {
    std::vector<TpAnswer> answers;
    for (const auto& [code, amount] : c.answers) {
      TpAnswer a;
      a.PapinetCode = code;
      a.Amount = amount;
      answers.push_back(a);
    }
    // Fills both sides in place: AmountAccepted of the lines and IsAccepted of the answers. The
    // two lists are read back below in their original order.
    vd::domain::ShareMeasuredVolumes(c.lines, answers);
    std::vector<double> accepted;
    for (const auto& l : c.lines) accepted.push_back(l.AmountAccepted);
    std::vector<bool> flags;
    for (const auto& a : answers) flags.push_back(a.IsAccepted);
    // The amounts are compared exactly, without a tolerance, so a result such as 0.333 must be the
    // same double as the literal and not an unrounded third.
    EXPECT_EQ(accepted, c.accepted) << c.name;
    EXPECT_EQ(flags, c.answer_accepted) << c.name;
  }
}

}  // namespace measuring_tickets_unit_test

}  // namespace unit_app_measuring_tickets
