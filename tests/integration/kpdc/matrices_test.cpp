/*
 * Looks up a matrix id through the application against a fake KPDC service and checks which of the
 * listed matrices is chosen. Each test gets a fresh fake and a matching stored token, loads the
 * fake with matrices and then calls lookUp. A fit depends on supplier, buyer, status, active
 * period, assortment codes and delivery address, and exact companies go before wildcards. Finding
 * nothing is a normal answer with a fixed text, while a failed request or an unreadable answer is
 * an error.
 */
#include "fixture.hpp"

namespace integration_kpdc {

namespace kpdc_test {
namespace {

using vd::testing::KpdcMatrix;
using vd::testing::kpdcTimeFromNow;

// This text comes back as the successful value, not as an error, so a caller has to compare the
// result with it.
constexpr const char* kNoMatch = "no matching matrix found for the given criteria";

// A matrix that fits supplier 17, buyer 88, codes 1111 and 2222 and any
// address unless a case changes it.
KpdcMatrix fitting(std::string id, std::string from = "\"17\"", std::string to = "\"88\"") {
  // The companies, assortments and delivery are raw JSON: "\"17\"" is the text "17" and "17" is a
  // number. The matrix became active an hour ago, so it fits now.
  KpdcMatrix m;
  m.identificator = std::move(id);
  m.from = std::move(from);
  m.to = std::move(to);
  m.assortments = R"(["1111","2222"])";
  m.active_from = kpdcTimeFromNow(-3600);
  return m;
}

// Takes the matrix by value, so a case can alter one field in place without touching another
// case's matrix.
template <class F>
KpdcMatrix changed(KpdcMatrix m, F change) {
  change(m);
  return m;
}

class Matrices : public ::testing::Test {
 protected:
  void SetUp() override {
    useKpdc(kpdc.baseURL());
    storePair(kpdc.token(), "r");
  }

  // The outer list of codes holds the wanted assortments and each inner list the alternatives for
  // one of them: all outer entries must be covered, each by any one of its codes.
  std::expected<std::string, std::string> lookUp(std::int64_t supply_address = 23,
                                                 std::vector<std::vector<std::string>> codes = {{"1111", "1112"},
                                                                                                {"2222"}},
                                                 std::string supplier = "17", std::string type = "public_matrix") {
    // The time passed here is in 2020, yet matrices active only since an hour ago still fit, so
    // the active period is judged by the current time and not by this argument.
    return Env::get().operations<vd::app::Kpdc>().GetMatrixIDByCompanyAndAssortment(
        supplier, "88", type, "2020-11-04_10:00:00", codes, supply_address);
  }

  FakeKpdc kpdc;
};

TEST_F(Matrices, TheFirstFittingMatrixByGroupIsChosen) {
  struct Case {
    std::string what;
    std::vector<KpdcMatrix> matrices;
    std::string expected;
    std::int64_t supply_address = 23;
    std::string supplier = "17";
  };
  // A company id of 0, as number or text, is a wildcard, and null is not. Exact pairs go first,
  // then a wildcard supplier, then a wildcard buyer, then both, whatever the order in the list.
  // Status is case-sensitive, and a date that cannot be read makes the matrix unfit, but an empty
  // end means no end. Address 23.9 fits 23 because the fraction is cut off, and the entry "x" is
  // skipped.
  const Case cases[] = {
      {"exact wins over a wildcard buyer listed first",
       {fitting("any-buyer", "\"17\"", "\"0\""), fitting("exact")},
       "exact"},
      {"wildcard supplier wins over wildcard buyer",
       {fitting("any-buyer", "\"17\"", "0"), fitting("any-supplier", "0", "\"88\"")},
       "any-supplier"},
      {"both wildcard fits when nothing else does",
       {fitting("other-buyer", "17", "99"), fitting("any", "\"0\"", "0")},
       "any"},
      {"other companies never fit", {fitting("other", "18", "88"), fitting("null", "null", "88")}, kNoMatch},
      {"company ids as numbers and as text", {fitting("numbers", "17", "88")}, "numbers"},
      {"a seven-digit id sent as a number", {fitting("seven", "1234567", "88")}, "seven", 23, "1234567"},
      {"status in lower case", {changed(fitting("lower"), [](KpdcMatrix& m) { m.status = "active"; })}, kNoMatch},
      {"active from tomorrow",
       {changed(fitting("tomorrow"), [](KpdcMatrix& m) { m.active_from = kpdcTimeFromNow(86400); })},
       kNoMatch},
      {"active from a date without time",
       {changed(fitting("date"), [](KpdcMatrix& m) { m.active_from = "2020-01-01"; })},
       kNoMatch},
      {"ended an hour ago, then one without end",
       {changed(fitting("ended"), [](KpdcMatrix& m) { m.active_to = kpdcTimeFromNow(-60); }),
        changed(fitting("open"), [](KpdcMatrix& m) { m.active_to = ""; })},
       "open"},
      {"an end that does not read",
       {changed(fitting("bad-end"), [](KpdcMatrix& m) { m.active_to = "soon"; })},
       kNoMatch},
      {"covered only through an alternative code",
       {changed(fitting("alternative"), [](KpdcMatrix& m) { m.assortments = R"(["1112","2222"])"; })},
       "alternative"},
      {"one assortment not covered",
       {changed(fitting("partial"), [](KpdcMatrix& m) { m.assortments = R"(["1111"])"; })},
       kNoMatch},
      {"codes given as an object",
       {changed(fitting("object"), [](KpdcMatrix& m) { m.assortments = R"({"a":"2222","b":"1111"})"; })},
       "object"},
      {"addresses 17 and 23 fit 23",
       {changed(fitting("addresses"), [](KpdcMatrix& m) { m.delivery = R"([{"id":17},"x",{"id":23.9}])"; })},
       "addresses"},
      {"addresses 17 and 23 do not fit 24",
       {changed(fitting("addresses"), [](KpdcMatrix& m) { m.delivery = R"([{"id":17},{"id":23}])"; })},
       kNoMatch,
       24},
      {"no addresses fit address 0", {fitting("anywhere")}, "anywhere", 0},
  };
  for (const Case& c : cases) {
    kpdc.setMatrices("public_matrix", c.matrices);
    auto found = lookUp(c.supply_address, {{"1111", "1112"}, {"2222"}}, c.supplier);
    // Cases without a match must succeed too, so this holds for every case.
    ASSERT_TRUE(found) << c.what << ": " << found.error();
    EXPECT_EQ(*found, c.expected) << c.what;
  }
}

TEST_F(Matrices, FailuresToAskOrToReadAreErrors) {
  // The second matrix would fit, but one unreadable matrix fails the whole answer instead of being
  // skipped.
  kpdc.setMatrices("public_matrix",
                   {changed(fitting("number"), [](KpdcMatrix& m) { m.assortments = "5"; }), fitting("fine")});
  auto unreadable = lookUp();
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("GetMatrixIDByCompanyAndAssortment: failed to parse response JSON: "))
      << unreadable.error();
  EXPECT_NE(unreadable.error().find("failed to unmarshal StringArrayOrNull: 5"), std::string::npos)
      << unreadable.error();

  // An empty list would be covered by any matrix, so it is refused instead of matching at random.
  auto no_codes = lookUp(23, {});
  ASSERT_FALSE(no_codes);
  EXPECT_EQ(no_codes.error(), "assortmentIDs cannot be empty");

  kpdc.failWith(500, "matrix service down");
  auto refused = lookUp();
  ASSERT_FALSE(refused);
  // Both the service's status and its body reach the caller in the error text.
  EXPECT_EQ(refused.error(), "API returned error status: 500, response: matrix service down");
}

TEST_F(Matrices, TheTypeIsOnePathSegmentWithTheBearerToken) {
  kpdc.setMatrices("a/b", {fitting("slash")});
  const std::size_t before = kpdc.requests().size();
  // A slash or ".." left as it is would change the path that is asked, so they are sent as %2F and
  // %2E%2E. The look-ups succeed even for a type without matrices.
  for (const std::string type : {"a/b", "..", "public_matrix"}) ASSERT_TRUE(lookUp(23, {{"1111"}}, "17", type));
  const auto seen = kpdc.requests();
  EXPECT_EQ(pathsSince(kpdc, before),
            (std::vector<std::string>{"GET /api/openapi/token/matrices/a%2Fb", "GET /api/openapi/token/matrices/%2E%2E",
                                      "GET /api/openapi/token/matrices/public_matrix"}));
  // Only the last request's token is checked here; the paths above cover all three.
  EXPECT_EQ(seen.back().header("Authorization"), "Bearer " + kpdc.token());
}

}  // namespace
}  // namespace kpdc_test

}  // namespace integration_kpdc
