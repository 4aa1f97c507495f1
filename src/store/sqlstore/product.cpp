// productsRepository: products (`timbers`) and product attributes
// (`timber_attributes`), with the peers' copies in their `shared_` tables.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/federation_mirror_upserts.hpp"
#include "store/sqlstore/id_chunks.hpp"
#include "store/sqlstore/peer_exports.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "store/sqlstore/tables.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore {

namespace detail_product {

using domain::Product;
using domain::ProductAttribute;

// Own products read an empty federation stamp.
constexpr auto kProductColumns = tables::kProducts.columns();
// Statement text and bound values both come from the table's description, so the columns of the
// INSERT and the values given to it keep one order.
const std::string kInsertProduct = tables::kProducts.insert();
const std::string kSelectProducts = tables::kProducts.select();
// A deleted product keeps its row with the time of deletion in deleted_at; 0 marks a live one.
const std::string kSelectLiveProducts = tables::kProducts.select() + " WHERE deleted_at = 0";
// Deleted rows are not filtered out, so a product that was soft-deleted can still be read by its
// id.
const std::string kSelectProductByID = tables::kProducts.select() + " WHERE id = ?";
// Copies from several peers can carry one id; the limit keeps the read to one row, and without an
// ORDER BY it does not settle which peer's.
const std::string kSelectSharedProductByID = tables::kSharedProducts.select() + " WHERE id = ? LIMIT 1";
// An edit leaves out the id and deleted_at, so it can neither rename a row nor bring a deleted one
// back. created_at is still among the columns written, which is why UpdateProduct has to fill it
// in first.
constexpr auto kProductEdit = tables::kProducts.without(&Product::ID, &Product::DeletedAt);
const std::string kUpdateProduct = kProductEdit.update() + " WHERE id = ?";
// FOR UPDATE holds the row until the transaction ends, so the creation time read here is still the
// stored one when the UPDATE writes it back.
constexpr std::string_view kLockProductCreatedAt = "SELECT created_at FROM timbers WHERE id = ? FOR UPDATE";
// disabled_at is not tested: a disabled attribute that is not deleted still counts and keeps its
// product from being deleted.
constexpr std::string_view kCountLiveAttributesOfProduct =
    "SELECT COUNT(*) FROM timber_attributes WHERE timber_id = ? AND deleted_at = 0";
// Every server's copy goes with the product.
const TwinWrite kSoftDeleteProduct = TwinWrite::same("UPDATE {}timbers SET deleted_at = ? WHERE id = ?");

// An attribute row joined with its product's code, description and group.
#define VD_ATTRIBUTE_COLUMNS                                                                                           \
  "a.id, a.timber_id, a.timber_properties, a.length, a.min_diameter, a.max_diameter, a.code, a.disabled_at, "          \
  "'', '', a.created_at, a.updated_at, a.deleted_at, t.code, t.description, t.group_id "
// Both lists must keep the same columns in the same places, since both fill AttributeRow. An own
// attribute has no peer, so the list above puts two empty strings where this one reads the
// federation's id and name.
#define VD_SHARED_ATTRIBUTE_COLUMNS                                                                                    \
  "a.id, a.timber_id, a.timber_properties, a.length, a.min_diameter, a.max_diameter, a.code, a.disabled_at, "          \
  "a.federation_id, a.federation_name, a.created_at, a.updated_at, a.deleted_at, t.code, t.description, t.group_id "

const std::string kInsertAttribute = tables::kAttributes.insert();
// Enabled attributes have disabled_at 0 and so come first, newest first among themselves; disabled
// ones follow by the time they were disabled. Values 0, 500, 0, 300 come out as 0, 0, 300, 500.
constexpr std::string_view kSelectLiveAttributes =
    "SELECT " VD_ATTRIBUTE_COLUMNS
    "FROM timber_attributes a JOIN timbers t ON t.id = a.timber_id "
    "WHERE a.deleted_at = 0 ORDER BY a.disabled_at ASC, a.created_at DESC";
constexpr std::string_view kSelectLiveEnabledAttributes =
    "SELECT " VD_ATTRIBUTE_COLUMNS
    "FROM timber_attributes a JOIN timbers t ON t.id = a.timber_id "
    "WHERE a.deleted_at = 0 AND a.disabled_at = 0 ORDER BY a.created_at DESC";
// Neither deleted nor disabled rows are filtered out. The inner join does drop an attribute whose
// product row does not exist, which then reads as not found.
constexpr std::string_view kSelectAttributeByID =
    "SELECT " VD_ATTRIBUTE_COLUMNS "FROM timber_attributes a JOIN timbers t ON t.id = a.timber_id WHERE a.id = ?";
constexpr std::string_view kSelectSharedAttributeByID =
    "SELECT " VD_SHARED_ATTRIBUTE_COLUMNS
    "FROM shared_timber_attributes a JOIN shared_timbers t ON t.id = a.timber_id WHERE a.id = ? LIMIT 1";
// The same for a list of ids; a peer's id may come from several peers (and
// be named from several peers' products): the first by federation counts.
constexpr std::string_view kSelectAttributesIn =
    "SELECT " VD_ATTRIBUTE_COLUMNS "FROM timber_attributes a JOIN timbers t ON t.id = a.timber_id WHERE a.id IN (";
// Left open after the bracket: the caller appends the placeholders, then kSharedAttributesOrder,
// which begins with the closing bracket.
constexpr std::string_view kSelectSharedAttributesIn =
    "SELECT " VD_SHARED_ATTRIBUTE_COLUMNS
    "FROM shared_timber_attributes a JOIN shared_timbers t ON t.id = a.timber_id WHERE a.id IN (";
// The join matches on the product's id alone, so two peers' copies of an attribute and two of its
// product give four rows. Sorting by attribute id first puts those rows side by side, which the
// duplicate check in GetProductAttributesByIDs relies on.
constexpr std::string_view kSharedAttributesOrder = ") ORDER BY a.id, a.federation_id, t.federation_id";
constexpr std::string_view kSelectAttributeBySpecification =
    "SELECT " VD_ATTRIBUTE_COLUMNS
    "FROM source_specifications s JOIN timber_attributes a ON a.id = s.attributes_id "
    "JOIN timbers t ON t.id = a.timber_id WHERE s.id = ? LIMIT 1";
// Unlike the own statement above, this one skips a deleted attribute, so a specification whose
// shared attribute was deleted yields no row.
constexpr std::string_view kSelectSharedAttributeBySpecification =
    "SELECT " VD_SHARED_ATTRIBUTE_COLUMNS
    "FROM shared_source_specifications s JOIN shared_timber_attributes a ON a.id = s.attributes_id "
    "JOIN shared_timbers t ON t.id = a.timber_id WHERE s.id = ? AND a.deleted_at = 0 LIMIT 1";
// Takes deleted and disabled attributes too, in no set order.
constexpr std::string_view kSelectAllAttributes =
    "SELECT " VD_ATTRIBUTE_COLUMNS "FROM timber_attributes a JOIN timbers t ON t.id = a.timber_id";
// created_at is left out here, unlike in the product's edit, so the stored creation time survives
// without being read first.
constexpr auto kAttributeEdit =
    tables::kAttributes.without(&ProductAttribute::ID, &ProductAttribute::CreatedAt, &ProductAttribute::DeletedAt);
const std::string kUpdateAttribute = kAttributeEdit.update() + " WHERE id = ?";
// Counts the specifications naming the attribute without looking at their state, so one row of any
// kind is enough to block the deletion.
constexpr std::string_view kCountSpecificationsOfAttribute =
    "SELECT COUNT(*) FROM source_specifications WHERE attributes_id = ?";
// Every server's copy goes with the attribute.
const TwinWrite kSoftDeleteAttribute = TwinWrite::same("UPDATE {}timber_attributes SET deleted_at = ? WHERE id = ?");

#undef VD_ATTRIBUTE_COLUMNS
#undef VD_SHARED_ATTRIBUTE_COLUMNS

// An attribute row (stamped when it is a peer's) followed by its product's
// code, description and group: a join, not the attribute's record.
struct AttributeRow {
  std::string id, product_id, timber_properties;
  std::int64_t length = 0, min_diameter = 0, max_diameter = 0;
  std::string code;
  std::int64_t disabled_at = 0;
  std::string federation_id, federation_name;
  std::int64_t created_at = 0, updated_at = 0, deleted_at = 0;
  std::string product_code, product_description;
  std::int64_t product_group = 0;

  static constexpr auto fields() {
    using R = AttributeRow;
    // The select lists give no aliases and hold two columns called code, so the fields have to
    // stand in the order of those lists. A column added to one place must be added at the same
    // position in the others.
    return vd::json::FieldList{
        json::field("id", &R::id),
        json::field("timber_id", &R::product_id),
        json::field("timber_properties", &R::timber_properties),
        json::field("length", &R::length),
        json::field("min_diameter", &R::min_diameter),
        json::field("max_diameter", &R::max_diameter),
        json::field("code", &R::code),
        json::field("disabled_at", &R::disabled_at),
        json::field("federation_id", &R::federation_id),
        json::field("federation_name", &R::federation_name),
        json::field("created_at", &R::created_at),
        json::field("updated_at", &R::updated_at),
        json::field("deleted_at", &R::deleted_at),
        json::field("product_code", &R::product_code),
        json::field("product_description", &R::product_description),
        json::field("product_group", &R::product_group),
    };
  }

  // The attribute named by the display rule; `with_group` carries the product's group.
  domain::ProductAttribute named(bool mark_disabled, bool with_group) && {
    // Callable only on an expiring row: the strings are moved out, so the row must not be read
    // afterwards.
    domain::ProductAttribute a;
    a.ID = std::move(id);
    a.ProductID = std::move(product_id);
    a.TimberProperties = std::move(timber_properties);
    a.Length = length;
    a.MinDiameter = min_diameter;
    a.MaxDiameter = max_diameter;
    a.Code = std::move(code);
    a.DisabledAt = disabled_at;
    a.FederationID = std::move(federation_id);
    a.FederationName = std::move(federation_name);
    a.CreatedAt = created_at;
    a.UpdatedAt = updated_at;
    a.DeletedAt = deleted_at;
    // Has to follow the assignments above, because the display name is worked out from the filled
    // attribute together with the product's code and description.
    a.FullName = domain::AttributeDisplayName(product_code, product_description, a, mark_disabled);
    // Without the flag GroupID keeps its default, so a caller cannot tell from it which group the
    // product is in.
    if (with_group) a.GroupID = product_group;
    return a;
  }
};

// Uses up the rows and keeps their order, so the sorting done by the statement reaches the caller.
std::vector<domain::ProductAttribute> namedAll(std::vector<AttributeRow>&& rows, bool mark_disabled, bool with_group) {
  std::vector<domain::ProductAttribute> out;
  out.reserve(rows.size());
  for (AttributeRow& r : rows) out.push_back(std::move(r).named(mark_disabled, with_group));
  return out;
}

// Serves products and attributes from one shared pool. Reads go straight to the pool. Creates and
// the attribute's update, one statement each, go through PublishAlone; writes that need several
// statements open a Publishing, whose destructor rolls back unless commit was reached. Deletes
// only stamp rows, in the own table and its shared_ twin alike.
class productsRepository final : public store::ProductStore {
 public:
  explicit productsRepository(std::shared_ptr<mysql::Pool> db) : Db(std::move(db)) {}

  // ---- Products

  store::Result<domain::Product> CreateProduct(const domain::Product& product) override {
    // The caller's id, deletion time and federation stamp are overwritten, so a new product starts
    // out live and as this server's own.
    domain::Product p = product;
    p.ID = utils::NewID();
    p.DeletedAt = 0;
    p.FederationID.clear();
    p.FederationName.clear();
    return PublishAlone(*Db, [&](mysql::Queries& tx, std::int64_t now) -> store::Result<domain::Product> {
      // The lambda can run again when its first try was rolled back because the predicted second
      // was missed. Both times are therefore set inside it, while the id drawn outside stays the
      // same for both tries.
      p.CreatedAt = p.UpdatedAt = now;
      if (auto r = tx.exec(kInsertProduct, tables::kProducts.values(p)); !r) return std::unexpected(r.error());
      return p;
    });
  }

  // With the flag set, deleted products are listed as well.
  store::Result<std::vector<domain::Product>> GetProducts(bool all) override {
    return Db->query(kProductColumns, all ? kSelectProducts : kSelectLiveProducts);
  }

  store::Result<domain::Product> GetProductByID(std::string_view id) override {
    return Db->single(kProductColumns, kSelectProductByID, id);
  }

  store::Result<domain::Product> GetSharedProductByID(std::string_view id) override {
    return Db->single(tables::kSharedProducts.columns(), kSelectSharedProductByID, id);
  }

  store::Result<domain::Product> UpdateProduct(const domain::Product& product) override {
    domain::Product p = product;
    // Affects only the record handed back: the UPDATE does not write deleted_at.
    p.DeletedAt = 0;
    // A full Publishing rather than PublishAlone, because the locking read and the UPDATE may both
    // be needed in one transaction.
    auto pub = Publishing::Begin(*Db);
    if (!pub) return std::unexpected(pub.error());
    mysql::Tx& tx = pub->tx();
    p.UpdatedAt = pub->stamp();
    // A record that names no creation time keeps the stored one.
    if (p.CreatedAt == 0) {
      auto stored = tx.optional<std::int64_t>(kLockProductCreatedAt, p.ID);
      if (!stored) return std::unexpected(stored.error());
      // With no row of this id the time stays 0, and the UPDATE below matches nothing.
      p.CreatedAt = stored->value_or(0);
    }
    // The id is bound last, for the placeholder in the WHERE clause behind the edited columns.
    auto r = tx.exec(kUpdateProduct, kProductEdit.values(p), p.ID);
    if (!r) return std::unexpected(r.error());
    if (auto done = pub->commit(); !done) return std::unexpected(done.error());
    return p;
  }

  store::Result<void> DeleteProduct(std::string_view id) override {
    // Checked before a transaction is opened, so a refusal costs one read. A product with three
    // attributes, two of them deleted, counts 1 and is refused as in use.
    auto attributes = Db->scalar<std::int64_t>(kCountLiveAttributesOfProduct, id);
    if (!attributes) return std::unexpected(attributes.error());
    if (*attributes > 0) return std::unexpected(store::Error{std::string(store::kProductInUse), 0});

    auto pub = Publishing::Begin(*Db);
    if (!pub) return std::unexpected(pub.error());
    mysql::Tx& tx = pub->tx();
    const std::int64_t now = pub->stamp();
    const std::string refused(store::kProductBadRequest);
    // The own row and the peer copies are written by separate calls so that the second failure can
    // name its table. Both get the same time, and a return from either leaves the transaction to
    // be rolled back, so neither table keeps half a deletion.
    if (!kSoftDeleteProduct.writeOwn(tx, now, id)) return std::unexpected(store::Error{refused, 0});
    if (!kSoftDeleteProduct.writeTwin(tx, Stamp{}, now, id)) {
      return std::unexpected(store::Error{refused + " (shared_timbers)", 0});
    }
    if (!pub->commit()) return std::unexpected(store::Error{"error committing transaction", 0});
    return {};
  }

  // ---- Product attributes

  store::Result<domain::ProductAttribute> CreateProductAttribute(const domain::ProductAttribute& attribute) override {
    // Built from an empty record instead of a copy: only the fields named below are taken over,
    // and a disabled time, group or federation stamp sent by the caller is dropped.
    domain::ProductAttribute a;
    a.ID = utils::NewID();
    a.ProductID = attribute.ProductID;
    a.TimberProperties = attribute.TimberProperties;
    a.Length = attribute.Length;
    a.MinDiameter = attribute.MinDiameter;
    a.MaxDiameter = attribute.MaxDiameter;
    a.Code = attribute.Code;
    return PublishAlone(*Db, [&](mysql::Queries& tx, std::int64_t now) -> store::Result<domain::ProductAttribute> {
      a.CreatedAt = a.UpdatedAt = now;
      if (auto r = tx.exec(kInsertAttribute, tables::kAttributes.values(a)); !r) return std::unexpected(r.error());
      return a;
    });
  }

  store::Result<std::vector<domain::ProductAttribute>> GetProductAttributes(bool with_disabled) override {
    auto rows = Db->query<AttributeRow>(with_disabled ? kSelectLiveAttributes : kSelectLiveEnabledAttributes);
    // Only the message gains a prefix; the code is passed on so that callers can still tell errors
    // apart by it.
    if (!rows) return std::unexpected(store::Error{"error scanning row: " + rows.error().message, rows.error().code});
    return namedAll(std::move(*rows), true, true);
  }

  store::Result<std::optional<domain::ProductAttribute>> GetProductAttributeByID(std::string_view id) override {
    return oneByID(kSelectAttributeByID, id);
  }

  store::Result<std::optional<domain::ProductAttribute>> GetSharedProductAttributeByID(std::string_view id) override {
    return oneByID(kSelectSharedAttributeByID, id);
  }

  store::Result<std::vector<domain::ProductAttribute>> GetProductAttributesByIDs(const std::vector<std::string>& ids,
                                                                                 bool shared) override {
    auto rows = readByIDs<AttributeRow>(ids, [&](const std::string& in_list, const mysql::Args& args) {
      // The own statement needs no sorting and just has its bracket closed; for the shared one the
      // bracket comes with the ORDER BY.
      const std::string sql =
          shared ? std::string(kSelectSharedAttributesIn) + in_list + std::string(kSharedAttributesOrder)
                 : std::string(kSelectAttributesIn) + in_list + ")";
      return Db->query<AttributeRow>(sql, args);
    });
    if (!rows) return std::unexpected(rows.error());
    std::vector<domain::ProductAttribute> out;
    for (AttributeRow& r : *rows) {
      // Looking at the last kept attribute is enough because equal ids are adjacent. Rows (A, peer
      // 1), (A, peer 2), (B, peer 1) give A from peer 1 and B. Ids that were not found are simply
      // absent, so the result does not line up with the list asked for.
      if (!out.empty() && out.back().ID == r.id) continue;  // a later peer's copy
      out.push_back(std::move(r).named(true, false));
    }
    return out;
  }

  store::Result<domain::ProductAttribute> GetProductAttributeBySourceSpecificationID(std::string_view id) override {
    auto row = Db->single<AttributeRow>(kSelectAttributeBySpecification, id);
    if (!row) return std::unexpected(row.error());
    // The name is made without the disabled mark here, while the federation variant below asks for
    // it.
    return std::move(*row).named(false, false);
  }

  store::Result<domain::ProductAttribute> GetFederationProductAttributeBySourceSpecificationID(
      std::string_view id) override {
    auto row = Db->single<AttributeRow>(kSelectSharedAttributeBySpecification, id);
    if (!row) return std::unexpected(row.error());
    return std::move(*row).named(true, false);
  }

  store::Result<std::vector<domain::ProductAttribute>> GetWarehouseProductAttributes() override {
    auto rows = Db->query<AttributeRow>(kSelectAllAttributes);
    if (!rows) return std::unexpected(rows.error());
    return namedAll(std::move(*rows), true, false);
  }

  store::Result<domain::ProductAttribute> UpdateProductAttribute(const domain::ProductAttribute& attribute) override {
    domain::ProductAttribute a = attribute;
    return PublishAlone(*Db, [&](mysql::Queries& tx, std::int64_t now) -> store::Result<domain::ProductAttribute> {
      // (Read from the attribute as sent, so that a write run again takes its own stamp.)
      a.DisabledAt = attribute.DisabledAt == 1 ? now : attribute.DisabledAt;
      a.UpdatedAt = now;
      a.DeletedAt = 0;
      if (auto r = tx.exec(kUpdateAttribute, kAttributeEdit.values(a), a.ID); !r) return std::unexpected(r.error());
      return a;
    });
  }

  store::Result<void> DeleteProductAttribute(std::string_view id) override {
    // Only this server's own specifications are counted; those in the shared_ table do not hold
    // the attribute back.
    auto specifications = Db->scalar<std::int64_t>(kCountSpecificationsOfAttribute, id);
    if (!specifications) return std::unexpected(specifications.error());
    if (*specifications > 0) return std::unexpected(store::Error{std::string(store::kProductAttributeInUse), 0});

    auto pub = Publishing::Begin(*Db);
    if (!pub) return std::unexpected(pub.error());
    const store::Error refused{std::string(store::kProductBadRequest), 0};
    // One call writes both the own row and the copies, so the error does not say which of them
    // failed.
    if (!kSoftDeleteAttribute.write(pub->tx(), Stamp{}, pub->stamp(), id)) return std::unexpected(refused);
    if (!pub->commit()) return std::unexpected(store::Error{"error committing transaction", 0});
    return {};
  }

  // ---- Peer map data (federation exports)

  store::Result<std::vector<domain::Product>> GetFederationProducts(std::int64_t since) override {
    return peer_exports::GetFederationProducts(*Db, since);
  }
  store::Result<std::vector<domain::ProductAttribute>> GetTimbersAttributes(std::int64_t since) override {
    return peer_exports::GetTimbersAttributes(*Db, since);
  }

 private:
  // Tells three outcomes apart: a failed read is an error, a missing row is a success holding an
  // empty optional, and a found row is a named attribute. Callers must test both the result and
  // the optional.
  store::Result<std::optional<domain::ProductAttribute>> oneByID(std::string_view statement, std::string_view id) {
    auto row = Db->optional<AttributeRow>(statement, id);
    if (!row) {
      vdlog::plain::Printf("Error scanning row: %v", row.error().message);
      return std::unexpected(row.error());
    }
    if (!*row) {
      vdlog::plain::Printf("No rows found for id: %s", id);
      return std::optional<domain::ProductAttribute>{};
    }
    // Only logged: the attribute is still returned, with a name made from whatever the product
    // has.
    if ((*row)->product_code.empty() || (*row)->product_description.empty()) {
      vdlog::plain::Println("Code or Description is empty");
    }
    return std::optional<domain::ProductAttribute>{std::move(**row).named(true, false)};
  }

  // ---- Map-data pull: mirror upserts (sqlstore/federation_mirror_upserts.cpp)
  store::Result<void> UpdateFederationTimbers(const std::vector<domain::Product>& products,
                                              std::string_view federation_id,
                                              std::string_view federation_name) override {
    // These two overrides are private here, so they are reached through the store interface and
    // not through this class.
    return ReceiveMirror(*Db, [&](mysql::Queries& q) {
      return mirror_upserts::UpdateFederationTimbers(q, products, federation_id, federation_name);
    });
  }
  store::Result<void> UpdateFederationTimbersAttributes(const std::vector<domain::ProductAttribute>& attributes,
                                                        std::string_view federation_id,
                                                        std::string_view federation_name) override {
    return ReceiveMirror(*Db, [&](mysql::Queries& q) {
      return mirror_upserts::UpdateFederationTimbersAttributes(q, attributes, federation_id, federation_name);
    });
  }

  std::shared_ptr<mysql::Pool> Db;
};

}  // namespace detail_product

// Callers get the interface only; the repository shares ownership of the pool, which therefore
// lives at least as long as the repository does.
std::shared_ptr<store::ProductStore> NewProductRepository(std::shared_ptr<mysql::Pool> db) {
  return std::make_shared<detail_product::productsRepository>(std::move(db));
}

}  // namespace vd::sqlstore
