// Products, product groups and product attributes through their handlers,
// and the reads of the peers' copies.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "api/products.hpp"
#include "domain/products.hpp"
#include "platform/mysql/pool.hpp"
#include "store/sqlstore/publishing.hpp"
#include "support/handlers.hpp"

namespace integration_products {

namespace products_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::Products;
using vd::domain::Product;
using vd::domain::ProductAttribute;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a wrong
// status the failure is recorded and the body is still decoded.
Product createProduct(const std::string& body) {
  Reply r = call(&Products::createProduct, "POST", "/api/fendo/products/create", admin(), body);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.as<Product>();
}

// Returns the raw reply, unchecked, so that tests of refused writes can look at status and body.
// On update the id goes into the path, the path parameter and the body, all taken from a.ID.
Reply writeAttribute(const ProductAttribute& a, bool update = false) {
  const std::string body = vd::json::encode(a).value();
  if (update) {
    return call(&Products::updateProductAttribute, "POST", "/api/fendo/products-attributes/" + a.ID + "/update",
                admin(), body, {{"id", a.ID}});
  }
  return call(&Products::createProductAttribute, "POST", "/api/fendo/products-attributes/create", admin(), body);
}

// Length is what tells a product's attributes apart in these tests. With this property text the
// full name shows the length and not the text: length 500 gives "500 cm (14 - 40)", while the
// peer's copy further down, with the text "Taisns" and no length, is named by its text.
ProductAttribute attributeOf(const std::string& product_id, std::int64_t length) {
  ProductAttribute a;
  a.ProductID = product_id;
  a.TimberProperties = "ievadīt garumu";
  a.Length = length;
  a.MinDiameter = 14;
  a.MaxDiameter = 40;
  Reply r = writeAttribute(a);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.as<ProductAttribute>();
}

// The listed attributes of one product, in list order.
std::vector<ProductAttribute> listed(const std::string& product_id, const std::string& query) {
  Reply r = call(&Products::getProductsAttributes, "GET", "/api/fendo/products-attributes" + query, admin());
  EXPECT_EQ(r.status, 200) << r.body;
  std::vector<ProductAttribute> out;
  // The request names no product, so the answer can hold attributes that other tests created.
  // Filtering here keeps the comparisons exact and leaves the server's order as it was.
  for (auto& a : r.as<std::vector<ProductAttribute>>())
    if (a.ProductID == product_id) out.push_back(a);
  return out;
}

TEST(Products, GroupsEmptyListAndAlternativeCodesNeverGiven) {
  // A caller without permissions still gets the groups.
  const Caller nobody = callerWith("");
  Reply groups = call(&Products::getProductGroups, "GET", "/api/fendo/product-groups", nobody);
  EXPECT_EQ(groups.status, 200);
  EXPECT_EQ(groups.body, "[{\"id\":1,\"name\":\"koksne\"}]\n");

  // Marks every live product deleted, so the list is empty whatever the table held before. An
  // empty list must be answered as [] and not as null. Tests that need a product therefore create
  // their own.
  exec("UPDATE timbers SET deleted_at = 1 WHERE deleted_at = 0");
  Reply none = call(&Products::getProducts, "GET", "/api/fendo/products", admin());
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "[]\n");

  // The id in the body is ignored; the server gives its own.
  const Product p = createProduct(R"({"code":"A","description":"B","group_id":1,"id":"mine"})");
  EXPECT_NE(p.ID, "mine");
  // Codes that were not given are stored as the JSON text null, not as an empty array, and the
  // list answers null as well. The search below spans neighbouring members, so it also fixes their
  // order in the output.
  EXPECT_EQ(scalar<std::string>("SELECT papinet_alt_codes FROM timbers WHERE id = ?", p.ID), "null");
  Reply list = call(&Products::getProducts, "GET", "/api/fendo/products", admin());
  EXPECT_NE(list.body.find(R"("papinet_name":"","papinet_alt_codes":null,"created_at")"), std::string::npos)
      << list.body;

  // The "<" is there because JSON encoders may write it as an escape. The codes must come back
  // unchanged from the handler's answer and from the stored row, which is read through the store.
  const Product coded = createProduct(R"({"code":"C","papinet_alt_codes":["x<1","y"]})");
  EXPECT_EQ(coded.PapinetAltCodes, (std::vector<std::string>{"x<1", "y"}));
  auto read = Env::get().store().Products->GetProductByID(coded.ID);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->PapinetAltCodes, coded.PapinetAltCodes);
}

TEST(Products, ListPermissionFollowsTheSourcePage) {
  // The source parameter decides which permission the list asks for. This caller's single
  // permission is enough for product-attributes, but not for the other pages and not when no
  // source is named.
  const Caller attributes_only = callerWith("view_product_attributes");
  EXPECT_EQ(
      call(&Products::getProducts, "GET", "/api/fendo/products?source=product-attributes", attributes_only).status,
      200);
  for (const char* query : {"", "?source=product-types", "?source=routes"}) {
    EXPECT_EQ(call(&Products::getProducts, "GET", std::string("/api/fendo/products") + query, attributes_only).status,
              403)
        << query;
  }
  // The caller has no permissions, yet the answer is 400 and not 403: a body that cannot be parsed
  // is refused before permissions matter.
  Reply garbled = call(&Products::updateProduct, "POST", "/api/fendo/products/x/update", callerWith(""), "[1,");
  EXPECT_EQ(garbled.status, 400);
  EXPECT_EQ(garbled.body, "Bad request\n");
}

// An update that names no creation time keeps the stored one; one that names
// it stores it.
TEST(Products, AnUpdateWithoutACreationTimeKeepsTheStoredOne) {
  // A created_at of 0 counts as not given, the same as leaving the member out.
  struct Case {
    const char* what;
    const char* created_at;  // the body's member, or none
    bool kept;
  } cases[] = {
      {"no created_at", "", true},
      {"created_at 0", R"(,"created_at":0)", true},
      {"created_at given", R"(,"created_at":5)", false},
  };
  for (const Case& c : cases) {
    const Product p = createProduct(R"({"code":"K","description":"D"})");
    // A stored time of 0 would make "kept" look the same as "overwritten with 0" in the second
    // case.
    ASSERT_GT(p.CreatedAt, 0);
    // The created_at fragment brings its own leading comma, so an empty one still leaves valid
    // JSON. For the last case the body ends in "code":"K2","created_at":5}.
    Reply r = call(&Products::updateProduct, "POST", "/api/fendo/products/" + p.ID + "/update", admin(),
                   R"({"id":")" + p.ID + R"(","code":"K2")" + c.created_at + "}", {{"id", p.ID}});
    ASSERT_EQ(r.status, 200) << c.what << ": " << r.body;
    // Checked in the table and in the answer, so the reply cannot show one time while the row
    // holds another. The code must become K2 in each case, which shows the update really ran.
    const std::int64_t expected = c.kept ? p.CreatedAt : 5;
    EXPECT_EQ(scalar("SELECT created_at FROM timbers WHERE id = ?", p.ID), expected) << c.what;
    EXPECT_EQ(r.as<Product>().CreatedAt, expected) << c.what;
    EXPECT_EQ(scalar<std::string>("SELECT code FROM timbers WHERE id = ?", p.ID), "K2") << c.what;
  }
}

TEST(Products, DeleteIsRefusedWhileALiveAttributeNamesTheProduct) {
  const Product p = createProduct(R"({"code":"P","description":"D"})");
  // A copy with the same id under another federation. Deleting the product must mark this row
  // deleted too, which is checked at the end.
  seed("shared_timbers", {{"id", p.ID}, {"papinet_alt_codes", "null"}, {"federation_id", "peer"}});
  const ProductAttribute a = attributeOf(p.ID, 300);
  auto remove = [](const std::string& path, vd::testing::handlers::Handler handler, const std::string& id) {
    return call(handler, "POST", path + id + "/delete", admin(), "", {{"id", id}});
  };

  Reply refused = remove("/api/fendo/products/", &Products::deleteProduct, p.ID);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "produktu tips tiek izmantots citur un to nevar izdzēst\n");
  // The refusal must leave the row untouched: deleted_at is 0 for a live row and a time for a
  // deleted one.
  EXPECT_EQ(scalar("SELECT deleted_at FROM timbers WHERE id = ?", p.ID), 0);

  // The order matters: once its only attribute is deleted, the same product delete that was
  // refused above goes through.
  EXPECT_EQ(remove("/api/fendo/products-attributes/", &Products::deleteProductAttribute, a.ID).status, 200);
  EXPECT_EQ(remove("/api/fendo/products/", &Products::deleteProduct, p.ID).status, 200);
  EXPECT_GT(scalar("SELECT deleted_at FROM timbers WHERE id = ?", p.ID), 0);
  EXPECT_GT(scalar("SELECT deleted_at FROM shared_timbers WHERE id = ?", p.ID), 0);
  // Deleting an id that does not exist is answered as a success.
  EXPECT_EQ(remove("/api/fendo/products/", &Products::deleteProduct, "no-such-product").status, 200);
}

TEST(ProductAttributes, AnAttributeOfAnUnknownProductIsNotStored) {
  // The full name is built from the product's code and description, so an unknown product shows up
  // as a failure to get that name. The count below makes sure that the refused request left no row
  // behind.
  ProductAttribute a;
  a.ProductID = "no-such-product";
  a.TimberProperties = "C";
  Reply r = writeAttribute(a);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "failed to retrieve full name\n");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM timber_attributes WHERE timber_id = 'no-such-product'"), 0);

  const Product p = createProduct(R"({"code":"K","description":"L"})");
  const ProductAttribute stored = attributeOf(p.ID, 250);
  // The same rule for updates: an attribute that already exists cannot be moved to an unknown
  // product, and its row must still name the old one.
  ProductAttribute moved = stored;
  moved.ProductID = "no-such-product";
  Reply update = writeAttribute(moved, true);
  EXPECT_EQ(update.status, 400);
  EXPECT_EQ(update.body, "failed to retrieve full name\n");
  EXPECT_EQ(scalar<std::string>("SELECT timber_id FROM timber_attributes WHERE id = ?", stored.ID), p.ID);
}

TEST(ProductAttributes, DisabledOnesAreListedOnlyOnRequestLastAndMarked) {
  const Product p = createProduct(R"({"code":"A","description":"B","group_id":1})");
  const ProductAttribute older = attributeOf(p.ID, 300);
  ProductAttribute disabled = attributeOf(p.ID, 400);
  // Times are whole seconds, so rows made in quick succession could tie. Moving this one back ten
  // seconds makes the order certain: newest first, 500 cm before 300 cm.
  exec("UPDATE timber_attributes SET created_at = created_at - 10 WHERE id = ?", older.ID);
  const ProductAttribute newer = attributeOf(p.ID, 500);
  EXPECT_EQ(newer.FullName, "A (B), 500 cm (14 - 40)");
  EXPECT_EQ(newer.GroupID, 1);

  // The 1 only asks for disabling. The server puts its own time in its place, hence the check for
  // a value above 1 below.
  disabled.DisabledAt = 1;
  Reply off = writeAttribute(disabled, true);
  ASSERT_EQ(off.status, 200) << off.body;
  const ProductAttribute answered = off.as<ProductAttribute>();
  EXPECT_EQ(answered.FullName, "A (B), 400 cm (14 - 40)");
  EXPECT_GT(answered.DisabledAt, 1);

  auto names = [](const std::vector<ProductAttribute>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.FullName);
    return out;
  };
  const std::vector<std::string> enabled{"A (B), 500 cm (14 - 40)", "A (B), 300 cm (14 - 40)"};
  EXPECT_EQ(names(listed(p.ID, "")), enabled);
  // A value other than "true", here "ja", does not switch the disabled ones on.
  EXPECT_EQ(names(listed(p.ID, "?showdisabled=ja")), enabled);
  // The disabled one comes last although it was created after the 300 cm one, so being disabled
  // outweighs age in the order. The marker appears in this list but not in the answer to the
  // update above.
  std::vector<std::string> all = enabled;
  all.push_back("(deaktivizēts) A (B), 400 cm (14 - 40)");
  EXPECT_EQ(names(listed(p.ID, "?showdisabled=true&source=product-attributes")), all);

  // Sending the stored time back keeps it.
  ProductAttribute again = answered;
  ASSERT_EQ(writeAttribute(again, true).status, 200);
  EXPECT_EQ(scalar("SELECT disabled_at FROM timber_attributes WHERE id = ?", answered.ID), answered.DisabledAt);
}

// A disabling written again (its first stamp missed its second) takes the
// stamp of its second run as its disabling time, as its update time.
TEST(ProductAttributes, ADisablingWrittenAgainIsStampedByItsSecondRun) {
  const Product p = createProduct(R"({"code":"G","description":"H"})");
  bool written_again = false;
  // An attempt counts only if its write was rolled back and repeated. Where that did not happen,
  // another attribute is tried, up to five in all.
  for (int attempt = 0; attempt < 5 && !written_again; ++attempt) {
    ProductAttribute a = attributeOf(p.ID, 700 + attempt);
    a.DisabledAt = 1;
    // Stamps predicted a minute ahead: the write misses its second, rolls back and goes again.
    vd::sqlstore::Publishing::PredictAheadForTests(std::chrono::minutes(1));
    // Taken right before the write, so that a higher rollback count afterwards can be put down to
    // it. Work on the database between the two reads would blur this.
    const auto ends = vd::mysql::transactionEnds();
    Reply off = writeAttribute(a, true);
    ASSERT_EQ(off.status, 200) << off.body;
    written_again = vd::mysql::transactionEnds().rollbacks > ends.rollbacks;  // else a connection's first write
    if (!written_again) continue;
    const ProductAttribute answered = off.as<ProductAttribute>();
    EXPECT_EQ(answered.DisabledAt, answered.UpdatedAt);
    EXPECT_EQ(scalar("SELECT disabled_at FROM timber_attributes WHERE id = ?", a.ID), answered.UpdatedAt);
    EXPECT_EQ(scalar("SELECT updated_at FROM timber_attributes WHERE id = ?", a.ID), answered.UpdatedAt);
    // Tells the two runs apart: a stamp left from the first run would lie about 60 seconds ahead
    // of the database clock and fail here.
    EXPECT_LE(answered.DisabledAt, scalar("SELECT UNIX_TIMESTAMP()"));
  }
  // Without this the test would pass with its checks skipped in all five attempts.
  EXPECT_TRUE(written_again);
}

TEST(ProductAttributes, SpecificationsKeepTheirAttributeAndNameItWithoutTheMarker) {
  const Product p = createProduct(R"({"code":"E","description":"F"})");
  ProductAttribute a = attributeOf(p.ID, 600);
  // Disabled first, so that a marker would show in the name if this read added one.
  a.DisabledAt = 1;
  ASSERT_EQ(writeAttribute(a, true).status, 200);
  const std::string spec = vd::utils::NewID();
  // The specification is itself deleted, yet it still blocks deleting its attribute and can still
  // be used to look that attribute up.
  seed("source_specifications", {{"id", spec},
                                 {"source_id", "s1"},
                                 {"attributes_id", a.ID},
                                 {"created_at", 1},
                                 {"updated_at", 1},
                                 {"deleted_at", 7}});  // deleted

  Reply refused = call(&Products::deleteProductAttribute, "POST", "/api/fendo/products-attributes/" + a.ID + "/delete",
                       admin(), "", {{"id", a.ID}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "produkta veidne tiek izmantota citur un to nevar izdzēst\n");

  const Caller viewer = callerWith("view_product_attributes view_source_specification");
  auto bySpecification = [&](const std::string& id, const Caller& who) {
    return call(&Products::getProductAttributeBySourceSpecificationID, "GET",
                "/api/fendo/sources/specifications/" + id + "/products-attribute", who, "", {{"id", id}});
  };
  Reply found = bySpecification(spec, viewer);
  ASSERT_EQ(found.status, 200) << found.body;
  EXPECT_EQ(found.as<ProductAttribute>().FullName, "E (F), 600 cm (14 - 40)");
  // An unknown specification is answered with 400, not 404.
  Reply unknown = bySpecification("no-such-spec", viewer);
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "Bad request\n");
  // Both permissions are needed; the one for attributes alone gives 403.
  EXPECT_EQ(bySpecification(spec, callerWith("view_product_attributes")).status, 403);
}

TEST(ProductAttributes, PeersCopiesAreReadWithTheirStampAndProduct) {
  auto& products = *Env::get().store().Products;
  // The rows form two chains to the same product: ps leads to pa and on to pt, ps-gone leads to
  // gone and on to pt. Only the attribute "gone" is deleted, while the specification ps-gone is
  // live.
  seed("shared_timbers", {{"id", "pt"},
                          {"code", "PC"},
                          {"description", "PD"},
                          {"group_id", 1},
                          {"papinet_alt_codes", "[\"z\"]"},
                          {"federation_id", "peer"},
                          {"federation_name", "Partneris"},
                          {"created_at", 1},
                          {"updated_at", 1}});
  seed("shared_timber_attributes", {{"id", "pa"},
                                    {"timber_id", "pt"},
                                    {"timber_properties", "Taisns"},
                                    {"min_diameter", 10},
                                    {"max_diameter", 20},
                                    {"disabled_at", 5},
                                    {"federation_id", "peer"},
                                    {"federation_name", "Partneris"},
                                    {"created_at", 1},
                                    {"updated_at", 1}});
  seed("shared_timber_attributes", {{"id", "gone"},
                                    {"timber_id", "pt"},
                                    {"timber_properties", "Līks"},
                                    {"min_diameter", 10},
                                    {"max_diameter", 20},
                                    {"federation_id", "peer"},
                                    {"federation_name", "Partneris"},
                                    {"created_at", 1},
                                    {"updated_at", 1},
                                    {"deleted_at", 9}});
  seed("shared_source_specifications", {{"id", "ps"},
                                        {"source_id", "src"},
                                        {"attributes_id", "pa"},
                                        {"federation_id", "peer"},
                                        {"federation_name", "Partneris"},
                                        {"created_at", 1},
                                        {"updated_at", 1}});
  seed("shared_source_specifications", {{"id", "ps-gone"},
                                        {"source_id", "src"},
                                        {"attributes_id", "gone"},
                                        {"federation_id", "peer"},
                                        {"federation_name", "Partneris"},
                                        {"created_at", 1},
                                        {"updated_at", 1}});

  auto product = products.GetSharedProductByID("pt");
  ASSERT_TRUE(product) << product.error().message;
  EXPECT_EQ(product->PapinetAltCodes, (std::vector<std::string>{"z"}));
  EXPECT_EQ(product->FederationName, "Partneris");

  auto attribute = products.GetSharedProductAttributeByID("pa");
  ASSERT_TRUE(attribute && *attribute);
  // Unlike the read by an own specification above, a peer's disabled copy is named with the
  // marker. disabled_at 5 brings the marker, and pt's code and description give "PC (PD)".
  EXPECT_EQ((*attribute)->FullName, "(deaktivizēts) PC (PD), Taisns, (10 - 20)");
  EXPECT_EQ((*attribute)->FederationID, "peer");
  // The two lookups report absence differently. By attribute id, a missing row is a success with
  // an empty value; by specification, it is an error for which isNoRows() is true. Callers must
  // check for the right one.
  auto missing = products.GetSharedProductAttributeByID("nothing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  auto bySpecification = products.GetFederationProductAttributeBySourceSpecificationID("ps");
  ASSERT_TRUE(bySpecification) << bySpecification.error().message;
  EXPECT_EQ(bySpecification->ID, "pa");
  auto deleted = products.GetFederationProductAttributeBySourceSpecificationID("ps-gone");
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().isNoRows());
}

}  // namespace products_test

}  // namespace integration_products
