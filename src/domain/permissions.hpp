/*
 * Defines each permission once as a compile-time constant and derives the lookup table and the
 * built-in roles from those constants. The address of each constant goes into kAllPermissions,
 * which findPermission scans, and the role lists take the `Id` views. kBuiltinRoles refers to
 * those lists through spans; DefaultRoles copies them into owning `Role` records, and
 * findDefaultRole copies one of these out. A new permission needs a constant, an entry in
 * kAllPermissions and a higher kPermissionCount. A new built-in role needs a list of the right
 * size and a row in kBuiltinRoles.
 */
#pragma once

// The fixed permission table and the four built-in roles.
//
// Every permission is a process-wide constant named `Permission` followed by
// its id in upper camel case (`view_routes` is `PermissionViewRoutes`);
// handlers hand the constant itself to the permission check, which compares
// only its `Id`, exactly (case-sensitive, whole text). Everything here is
// constant-initialised: there is nothing to build at start-up and nothing to
// lock when many request threads read it at once.
//
// The built-in roles `driver`, `disp_driver`, `harvester` and `forwarder`
// live only in the program; they are never written to the `roles` table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/json/fields.hpp"

namespace vd::domain {

// One permission. `Name` and `Description` are text keys of the front end,
// not texts; `Scope` is "system_scope" for every row. The JSON keys are
// declared although no answer sends the record.
struct SystemPermission {
  // The key that findPermission matches and that the role lists store. It is a view, not owned
  // text: the constants point at string literals, which live as long as the program, so copies of
  // the view stay valid. A record built over a temporary std::string would be left pointing at
  // freed text. Ids must be unique, because findPermission returns the first match in table order
  // and a second row with the same id could not be reached.
  std::string_view Id;
  // Built as `authentication.permissions.` + id + `.name` in the rows below, so `view_rates` has
  // `authentication.permissions.view_rates.name`. One row, `view_driver_routes`, departs from that
  // pattern, so the key has to be read from here and not be composed from the id.
  std::string_view Name;
  // Shares its stem with `Name` and differs in the last part, `.description` in place of `.name`.
  // Both literals are typed out per row, so renaming a stem means changing the two together.
  std::string_view Description;
  // Each row passes kSystemScope here and no row spells the text out. The lookup by id does not
  // look at this member.
  std::string_view Scope;

  // Ties each JSON key to a member through a pointer to member, so it needs no object and can be
  // static and constexpr. The list is kept by hand: a member added to the struct stays out of it
  // until a line is added here. The return type is deduced, so the body has to remain visible in
  // the header for other files to use it.
  static constexpr auto fields() {
    return vd::json::FieldList{
        vd::json::field("id", &SystemPermission::Id),
        vd::json::field("name", &SystemPermission::Name),
        vd::json::field("description", &SystemPermission::Description),
        vd::json::field("scope", &SystemPermission::Scope),
    };
  }
};

// Has to stand before the rows, since each of them reads it while being constant-initialised. As
// an inline variable it is one object for the whole program, and changing this one text changes
// the scope of all 206 rows.
inline constexpr std::string_view kSystemScope = "system_scope";

// The 206 permissions in their order of definition. `view_driver_routes`
// keeps its historical `view_driverRoutes` text keys.
inline constexpr SystemPermission PermissionViewInvoiceNumbering{
    "view_invoice_numbering", "authentication.permissions.view_invoice_numbering.name",
    "authentication.permissions.view_invoice_numbering.description", kSystemScope};
// Listed for `driver` and `disp_driver`. The view and the update id of invoice numbering are two
// unrelated texts to an exact comparison, so a role that needs both has to list both, as
// `disp_driver` does.
inline constexpr SystemPermission PermissionUpdateInvoiceNumbering{
    "update_invoice_numbering", "authentication.permissions.update_invoice_numbering.name",
    "authentication.permissions.update_invoice_numbering.description", kSystemScope};
// First of four rows for destinations, in the order create, view, update, delete that most groups
// below follow. Of the four, the built-in roles use the view row alone.
inline constexpr SystemPermission PermissionCreateDestination{
    "create_destination", "authentication.permissions.create_destination.name",
    "authentication.permissions.create_destination.description", kSystemScope};
// The id is in the singular, so `view_destinations` would find nothing. The table mixes singular
// and plural ids, and the exact text has to be taken from the row. Both `driver` and `disp_driver`
// list this one.
inline constexpr SystemPermission PermissionViewDestination{
    "view_destination", "authentication.permissions.view_destination.name",
    "authentication.permissions.view_destination.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateDestination{
    "update_destination", "authentication.permissions.update_destination.name",
    "authentication.permissions.update_destination.description", kSystemScope};
// No built-in role lists this id, nor any other id that starts with `delete_`. Adding one to a
// built-in list would be the first delete right those roles carry.
inline constexpr SystemPermission PermissionDeleteDestination{
    "delete_destination", "authentication.permissions.delete_destination.name",
    "authentication.permissions.delete_destination.description", kSystemScope};
// The id starts with the whole of `create_destination`, 18 characters against 26 here. The two do
// not get mixed up, because comparing string views for equality also compares their lengths. A
// prefix search in place of `==` would break this.
inline constexpr SystemPermission PermissionCreateDestinationClients{
    "create_destination_clients", "authentication.permissions.create_destination_clients.name",
    "authentication.permissions.create_destination_clients.description", kSystemScope};
// Stands fourth in both the `driver` and the `disp_driver` list. The create, update and delete
// rows of this group are in no built-in list.
inline constexpr SystemPermission PermissionViewDestinationClients{
    "view_destination_clients", "authentication.permissions.view_destination_clients.name",
    "authentication.permissions.view_destination_clients.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateDestinationClients{
    "update_destination_clients", "authentication.permissions.update_destination_clients.name",
    "authentication.permissions.update_destination_clients.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteDestinationClients{
    "delete_destination_clients", "authentication.permissions.delete_destination_clients.name",
    "authentication.permissions.delete_destination_clients.description", kSystemScope};
// The one route permission that separates `disp_driver` from `driver`: it is the seventh entry of
// the longer list, right after `update_routes`, and is absent from the shorter one. Adding it to
// kDriverPermissions would remove that difference and need the size 31 there.
inline constexpr SystemPermission PermissionCreateRoutes{
    "create_routes", "authentication.permissions.create_routes.name",
    "authentication.permissions.create_routes.description", kSystemScope};
// Lookup goes by `Id` alone, so `view_driver_routes` finds this row while `view_driverRoutes`, the
// spelling inside its text keys, gives nullptr. Making the keys match the id would ask the front
// end for texts under other keys. It is the first entry of both `driver` and `disp_driver`.
inline constexpr SystemPermission PermissionViewDriverRoutes{
    "view_driver_routes", "authentication.permissions.view_driverRoutes.name",
    "authentication.permissions.view_driverRoutes.description", kSystemScope};
// A separate right from `view_driver_routes`, not a wider form of it as far as the comparison
// goes. `driver` and `disp_driver` list both ids for that reason.
inline constexpr SystemPermission PermissionViewRoutes{"view_routes", "authentication.permissions.view_routes.name",
                                                       "authentication.permissions.view_routes.description",
                                                       kSystemScope};
// One of four `update_` ids found in the built-in roles; the others are `update_driver_route`,
// `update_driver_route_cargo` and `update_invoice_numbering`. All four belong to both `driver` and
// `disp_driver`, and neither `harvester` nor `forwarder` has any.
inline constexpr SystemPermission PermissionUpdateRoutes{
    "update_routes", "authentication.permissions.update_routes.name",
    "authentication.permissions.update_routes.description", kSystemScope};
// Ends the first group of route rows, but not the last row about routes: `view_closed_routes`,
// `close_routes` and `unclose_routes` stand at the very end of the table. A change to route rights
// has to look in both places.
inline constexpr SystemPermission PermissionDeleteRoutes{
    "delete_routes", "authentication.permissions.delete_routes.name",
    "authentication.permissions.delete_routes.description", kSystemScope};
inline constexpr SystemPermission PermissionCreateDepartments{
    "create_departments", "authentication.permissions.create_departments.name",
    "authentication.permissions.create_departments.description", kSystemScope};
// The only department right in a built-in role, listed for `driver` and `disp_driver`. The three
// that write departments are left to roles from elsewhere.
inline constexpr SystemPermission PermissionViewDepartments{
    "view_departments", "authentication.permissions.view_departments.name",
    "authentication.permissions.view_departments.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateDepartments{
    "update_departments", "authentication.permissions.update_departments.name",
    "authentication.permissions.update_departments.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteDepartments{
    "delete_departments", "authentication.permissions.delete_departments.name",
    "authentication.permissions.delete_departments.description", kSystemScope};
// Three groups have ids ending in `_roles`: this one, `user_roles` and `company_roles`. They are
// distinct texts, so `create_roles` does not cover `create_user_roles`. No built-in role lists any
// id of the three groups.
inline constexpr SystemPermission PermissionCreateRoles{"create_roles", "authentication.permissions.create_roles.name",
                                                        "authentication.permissions.create_roles.description",
                                                        kSystemScope};
inline constexpr SystemPermission PermissionViewRoles{"view_roles", "authentication.permissions.view_roles.name",
                                                      "authentication.permissions.view_roles.description",
                                                      kSystemScope};
inline constexpr SystemPermission PermissionUpdateRoles{"update_roles", "authentication.permissions.update_roles.name",
                                                        "authentication.permissions.update_roles.description",
                                                        kSystemScope};
inline constexpr SystemPermission PermissionDeleteRoles{"delete_roles", "authentication.permissions.delete_roles.name",
                                                        "authentication.permissions.delete_roles.description",
                                                        kSystemScope};
// The four rows of this group are not adjacent. `view_banks` and `view_signatures` stand between
// its view and its update row, and kAllPermissions repeats that order, so code must not assume
// that four rows in a run form one group.
inline constexpr SystemPermission PermissionCreateUserRoles{
    "create_user_roles", "authentication.permissions.create_user_roles.name",
    "authentication.permissions.create_user_roles.description", kSystemScope};
inline constexpr SystemPermission PermissionViewUserRoles{
    "view_user_roles", "authentication.permissions.view_user_roles.name",
    "authentication.permissions.view_user_roles.description", kSystemScope};
// The view id says `banks` while the create, update and delete ids say `bank`. Composing an id
// from a verb and a fixed noun therefore fails here: `view_bank` and `create_banks` both give
// nullptr. Listed for `driver` and `disp_driver`.
inline constexpr SystemPermission PermissionViewBanks{"view_banks", "authentication.permissions.view_banks.name",
                                                      "authentication.permissions.view_banks.description",
                                                      kSystemScope};
// Uses the plural like the other three signature ids, unlike the bank rows it is interleaved with.
// Listed for `driver` and `disp_driver`, and the only signature right they have.
inline constexpr SystemPermission PermissionViewSignatures{
    "view_signatures", "authentication.permissions.view_signatures.name",
    "authentication.permissions.view_signatures.description", kSystemScope};
// Resumes the user role rows after the two view rows above. Its place matters only for the order
// of kAllPermissions, since lookup by id gives the same row wherever it stands.
inline constexpr SystemPermission PermissionUpdateUserRoles{
    "update_user_roles", "authentication.permissions.update_user_roles.name",
    "authentication.permissions.update_user_roles.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteUserRoles{
    "delete_user_roles", "authentication.permissions.delete_user_roles.name",
    "authentication.permissions.delete_user_roles.description", kSystemScope};
// One of four groups about certificates, next to `company_certificates`, `source_certificates` and
// `client_certificates`. In each group the view id is listed for `driver` and `disp_driver`, and
// the create, update and delete ids are in no built-in role.
inline constexpr SystemPermission PermissionCreateCertificateTypes{
    "create_certificate_types", "authentication.permissions.create_certificate_types.name",
    "authentication.permissions.create_certificate_types.description", kSystemScope};
inline constexpr SystemPermission PermissionViewCertificateTypes{
    "view_certificate_types", "authentication.permissions.view_certificate_types.name",
    "authentication.permissions.view_certificate_types.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateCertificateTypes{
    "update_certificate_types", "authentication.permissions.update_certificate_types.name",
    "authentication.permissions.update_certificate_types.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteCertificateTypes{
    "delete_certificate_types", "authentication.permissions.delete_certificate_types.name",
    "authentication.permissions.delete_certificate_types.description", kSystemScope};
// Another group that is split in the table: the two `company_roles` rows stand between its view
// and its update row.
inline constexpr SystemPermission PermissionCreateCompanyCertificates{
    "create_company_certificates", "authentication.permissions.create_company_certificates.name",
    "authentication.permissions.create_company_certificates.description", kSystemScope};
inline constexpr SystemPermission PermissionViewCompanyCertificates{
    "view_company_certificates", "authentication.permissions.view_company_certificates.name",
    "authentication.permissions.view_company_certificates.description", kSystemScope};
// This group has just two ids, view and update. Looking up `create_company_roles` or
// `delete_company_roles` gives nullptr, so a loop that pairs each noun with four verbs has to cope
// with a missing row.
inline constexpr SystemPermission PermissionViewCompanyRoles{
    "view_company_roles", "authentication.permissions.view_company_roles.name",
    "authentication.permissions.view_company_roles.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateCompanyRoles{
    "update_company_roles", "authentication.permissions.update_company_roles.name",
    "authentication.permissions.update_company_roles.description", kSystemScope};
// Continues the company certificate rows. Moving it next to its view row would change the order of
// definition, and kAllPermissions would have to be moved in step to keep its stated order.
inline constexpr SystemPermission PermissionUpdateCompanyCertificates{
    "update_company_certificates", "authentication.permissions.update_company_certificates.name",
    "authentication.permissions.update_company_certificates.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteCompanyCertificates{
    "delete_company_certificates", "authentication.permissions.delete_company_certificates.name",
    "authentication.permissions.delete_company_certificates.description", kSystemScope};
inline constexpr SystemPermission PermissionCreateCompanyForms{
    "create_company_forms", "authentication.permissions.create_company_forms.name",
    "authentication.permissions.create_company_forms.description", kSystemScope};
// Listed for `driver` and `disp_driver`, eighth in the shorter list and ninth in the longer one,
// where `create_routes` pushes later entries down by one place.
inline constexpr SystemPermission PermissionViewCompanyForms{
    "view_company_forms", "authentication.permissions.view_company_forms.name",
    "authentication.permissions.view_company_forms.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateCompanyForms{
    "update_company_forms", "authentication.permissions.update_company_forms.name",
    "authentication.permissions.update_company_forms.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteCompanyForms{
    "delete_company_forms", "authentication.permissions.delete_company_forms.name",
    "authentication.permissions.delete_company_forms.description", kSystemScope};
// Starts eight rows in which fuel prices, banks and signatures are mixed: create for all three,
// then view and update for fuel prices, then delete for banks, signatures and fuel prices. No fuel
// price id is in a built-in role.
inline constexpr SystemPermission PermissionCreateFuelPrices{
    "create_fuel_prices", "authentication.permissions.create_fuel_prices.name",
    "authentication.permissions.create_fuel_prices.description", kSystemScope};
// The bank rows lie in four places. Counting from 0 in kAllPermissions, `view_banks` is at 25,
// this one at 44, `delete_bank` at 48 and `update_bank` at 125. Renaming the noun means visiting
// all four.
inline constexpr SystemPermission PermissionCreateBank{"create_bank", "authentication.permissions.create_bank.name",
                                                       "authentication.permissions.create_bank.description",
                                                       kSystemScope};
// The signature rows follow the bank rows one by one, each standing directly after the bank row
// with the same verb, here as well as for view, delete and update.
inline constexpr SystemPermission PermissionCreateSignatures{
    "create_signatures", "authentication.permissions.create_signatures.name",
    "authentication.permissions.create_signatures.description", kSystemScope};
inline constexpr SystemPermission PermissionViewFuelPrices{
    "view_fuel_prices", "authentication.permissions.view_fuel_prices.name",
    "authentication.permissions.view_fuel_prices.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateFuelPrices{
    "update_fuel_prices", "authentication.permissions.update_fuel_prices.name",
    "authentication.permissions.update_fuel_prices.description", kSystemScope};
// Comes before `update_bank` in the table, so the order of verbs within a group carries no
// meaning, such as a rising level of rights.
inline constexpr SystemPermission PermissionDeleteBank{"delete_bank", "authentication.permissions.delete_bank.name",
                                                       "authentication.permissions.delete_bank.description",
                                                       kSystemScope};
inline constexpr SystemPermission PermissionDeleteSignatures{
    "delete_signatures", "authentication.permissions.delete_signatures.name",
    "authentication.permissions.delete_signatures.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteFuelPrices{
    "delete_fuel_prices", "authentication.permissions.delete_fuel_prices.name",
    "authentication.permissions.delete_fuel_prices.description", kSystemScope};
// The only id that starts with `get_`; the usual verb for reading is `view`. A filter on `view_`
// would miss this read right, which `driver` and `disp_driver` both list. There is no create,
// update or delete row for the same noun.
inline constexpr SystemPermission PermissionGetRouteSenderInfo{
    "get_route_sender_info", "authentication.permissions.get_route_sender_info.name",
    "authentication.permissions.get_route_sender_info.description", kSystemScope};
// These four rows and the `client_rates` rows further down are separate sets. Having `view_rates`
// does not satisfy a check for `view_client_rates`, as the texts differ.
inline constexpr SystemPermission PermissionCreateRates{"create_rates", "authentication.permissions.create_rates.name",
                                                        "authentication.permissions.create_rates.description",
                                                        kSystemScope};
// Listed for `driver` and `disp_driver`. Its longer relative `view_client_rates` is in neither
// list, so the two must not be swapped when a check is written.
inline constexpr SystemPermission PermissionViewRates{"view_rates", "authentication.permissions.view_rates.name",
                                                      "authentication.permissions.view_rates.description",
                                                      kSystemScope};
inline constexpr SystemPermission PermissionUpdateRates{"update_rates", "authentication.permissions.update_rates.name",
                                                        "authentication.permissions.update_rates.description",
                                                        kSystemScope};
inline constexpr SystemPermission PermissionDeleteRates{"delete_rates", "authentication.permissions.delete_rates.name",
                                                        "authentication.permissions.delete_rates.description",
                                                        kSystemScope};
// No built-in role lists any of the four product ids, although all four roles can view product
// attributes through the group that follows.
inline constexpr SystemPermission PermissionCreateProducts{
    "create_products", "authentication.permissions.create_products.name",
    "authentication.permissions.create_products.description", kSystemScope};
inline constexpr SystemPermission PermissionViewProducts{
    "view_products", "authentication.permissions.view_products.name",
    "authentication.permissions.view_products.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateProducts{
    "update_products", "authentication.permissions.update_products.name",
    "authentication.permissions.update_products.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteProducts{
    "delete_products", "authentication.permissions.delete_products.name",
    "authentication.permissions.delete_products.description", kSystemScope};
// The name extends the singular `product`, not the plural used by the group above, so
// `create_products` is not a prefix of `create_product_attributes`.
inline constexpr SystemPermission PermissionCreateProductAttributes{
    "create_product_attributes", "authentication.permissions.create_product_attributes.name",
    "authentication.permissions.create_product_attributes.description", kSystemScope};
// One of the four ids shared by all built-in roles; the others are `view_sources`,
// `view_source_specification` and `view_forestry`. Renaming the constant has to be followed in all
// four role lists, which the compiler enforces, because the lists use the constant and not its
// text.
inline constexpr SystemPermission PermissionViewProductAttributes{
    "view_product_attributes", "authentication.permissions.view_product_attributes.name",
    "authentication.permissions.view_product_attributes.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateProductAttributes{
    "update_product_attributes", "authentication.permissions.update_product_attributes.name",
    "authentication.permissions.update_product_attributes.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteProductAttributes{
    "delete_product_attributes", "authentication.permissions.delete_product_attributes.name",
    "authentication.permissions.delete_product_attributes.description", kSystemScope};
// Heads the largest family of the table: the ids with `source` in them run from here to
// `delete_source_eudrs`. Writing a source as such is in no built-in role; those roles write to it
// at most through the harvest and forward rows.
inline constexpr SystemPermission PermissionCreateSources{
    "create_sources", "authentication.permissions.create_sources.name",
    "authentication.permissions.create_sources.description", kSystemScope};
// Present in every built-in role. `harvester` and `forwarder` put it second, straight after an id
// of their own, `view_harvester_sources` and `view_forwarder_sources`.
inline constexpr SystemPermission PermissionViewSources{"view_sources", "authentication.permissions.view_sources.name",
                                                        "authentication.permissions.view_sources.description",
                                                        kSystemScope};
inline constexpr SystemPermission PermissionUpdateSources{
    "update_sources", "authentication.permissions.update_sources.name",
    "authentication.permissions.update_sources.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteSources{
    "delete_sources", "authentication.permissions.delete_sources.name",
    "authentication.permissions.delete_sources.description", kSystemScope};
// The plain noun `logyards` has no rows of its own; the ids that mention it are these four and
// `view_report_logyards`.
inline constexpr SystemPermission PermissionCreateSourceLogyards{
    "create_source_logyards", "authentication.permissions.create_source_logyards.name",
    "authentication.permissions.create_source_logyards.description", kSystemScope};
// Belongs to `forwarder` and to no other built-in role. Removing it from kForwarderPermissions
// needs the array size there lowered from 9 to 8 as well.
inline constexpr SystemPermission PermissionViewSourceLogyards{
    "view_source_logyards", "authentication.permissions.view_source_logyards.name",
    "authentication.permissions.view_source_logyards.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateSourceLogyards{
    "update_source_logyards", "authentication.permissions.update_source_logyards.name",
    "authentication.permissions.update_source_logyards.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteSourceLogyards{
    "delete_source_logyards", "authentication.permissions.delete_source_logyards.name",
    "authentication.permissions.delete_source_logyards.description", kSystemScope};
// Differs from the `source_harvests` group by two letters, and both compile wherever a permission
// is expected. `view_source_harvesters` is in no built-in role, while `view_source_harvests` is in
// two, so picking the wrong constant would shut the `harvester` role out without any error at
// build time.
inline constexpr SystemPermission PermissionCreateSourceHarvesters{
    "create_source_harvesters", "authentication.permissions.create_source_harvesters.name",
    "authentication.permissions.create_source_harvesters.description", kSystemScope};
inline constexpr SystemPermission PermissionViewSourceHarvesters{
    "view_source_harvesters", "authentication.permissions.view_source_harvesters.name",
    "authentication.permissions.view_source_harvesters.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateSourceHarvesters{
    "update_source_harvesters", "authentication.permissions.update_source_harvesters.name",
    "authentication.permissions.update_source_harvesters.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteSourceHarvesters{
    "delete_source_harvesters", "authentication.permissions.delete_source_harvesters.name",
    "authentication.permissions.delete_source_harvesters.description", kSystemScope};
// Singular here, but the matching client group is `client_specifications` in the plural.
// `view_source_specifications` therefore finds nothing.
inline constexpr SystemPermission PermissionCreateSourceSpecification{
    "create_source_specification", "authentication.permissions.create_source_specification.name",
    "authentication.permissions.create_source_specification.description", kSystemScope};
// Shared by all four built-in roles. It is their only right on specifications, as the create,
// update and delete rows beside it appear in no list.
inline constexpr SystemPermission PermissionViewSourceSpecification{
    "view_source_specification", "authentication.permissions.view_source_specification.name",
    "authentication.permissions.view_source_specification.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateSourceSpecification{
    "update_source_specification", "authentication.permissions.update_source_specification.name",
    "authentication.permissions.update_source_specification.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteSourceSpecification{
    "delete_source_specification", "authentication.permissions.delete_source_specification.name",
    "authentication.permissions.delete_source_specification.description", kSystemScope};
// One of only three `create_` ids in the built-in roles, and the one that lets `harvester` write
// at all. The other two are `create_routes` for `disp_driver` and `create_source_forwards` for
// `forwarder`.
inline constexpr SystemPermission PermissionCreateSourceHarvests{
    "create_source_harvests", "authentication.permissions.create_source_harvests.name",
    "authentication.permissions.create_source_harvests.description", kSystemScope};
// Listed for `harvester` and also for `forwarder`, which can thus read harvests but has no right
// to create them. The reverse does not hold: `harvester` lists no id of the `source_forwards`
// group.
inline constexpr SystemPermission PermissionViewSourceHarvests{
    "view_source_harvests", "authentication.permissions.view_source_harvests.name",
    "authentication.permissions.view_source_harvests.description", kSystemScope};
// In no built-in role. A `harvester` can create a harvest but has neither this id nor the delete
// one, so changing or removing it afterwards takes a role with those rights.
inline constexpr SystemPermission PermissionUpdateSourceHarvests{
    "update_source_harvests", "authentication.permissions.update_source_harvests.name",
    "authentication.permissions.update_source_harvests.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteSourceHarvests{
    "delete_source_harvests", "authentication.permissions.delete_source_harvests.name",
    "authentication.permissions.delete_source_harvests.description", kSystemScope};
// The writing right of `forwarder`, and the counterpart of `create_source_harvests` for
// `harvester`. Each of these two roles has exactly one `create_` id, one for each kind of work.
inline constexpr SystemPermission PermissionCreateSourceForwards{
    "create_source_forwards", "authentication.permissions.create_source_forwards.name",
    "authentication.permissions.create_source_forwards.description", kSystemScope};
// Unlike the harvest view right, which two roles share, this one is listed for `forwarder` alone.
inline constexpr SystemPermission PermissionViewSourceForwards{
    "view_source_forwards", "authentication.permissions.view_source_forwards.name",
    "authentication.permissions.view_source_forwards.description", kSystemScope};
// A single right with no create, update or delete partner, placed inside the forwards group
// between its view and update rows. It is in no built-in role, so none of the four can pass a
// check for it, even though all four have `view_sources`.
inline constexpr SystemPermission PermissionViewSourceBalance{
    "view_source_balance", "authentication.permissions.view_source_balance.name",
    "authentication.permissions.view_source_balance.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateSourceForwards{
    "update_source_forwards", "authentication.permissions.update_source_forwards.name",
    "authentication.permissions.update_source_forwards.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteSourceForwards{
    "delete_source_forwards", "authentication.permissions.delete_source_forwards.name",
    "authentication.permissions.delete_source_forwards.description", kSystemScope};
// Four similar ids need care: `view_source_forwarders` here, `view_source_forwards` above, and
// `view_client_forwarders` and `view_forwarder_sources` below. The `forwarder` role lists the
// second and the last of them, and neither of the others.
inline constexpr SystemPermission PermissionCreateSourceForwarders{
    "create_source_forwarders", "authentication.permissions.create_source_forwarders.name",
    "authentication.permissions.create_source_forwarders.description", kSystemScope};
inline constexpr SystemPermission PermissionViewSourceForwarders{
    "view_source_forwarders", "authentication.permissions.view_source_forwarders.name",
    "authentication.permissions.view_source_forwarders.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateSourceForwarders{
    "update_source_forwarders", "authentication.permissions.update_source_forwarders.name",
    "authentication.permissions.update_source_forwarders.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteSourceForwarders{
    "delete_source_forwarders", "authentication.permissions.delete_source_forwarders.name",
    "authentication.permissions.delete_source_forwarders.description", kSystemScope};
// Shares its verbs with the company and client certificate groups, and only the middle word tells
// them apart. The compiler cannot notice a wrong choice, as all the constants have the same type.
inline constexpr SystemPermission PermissionCreateSourceCertificates{
    "create_source_certificates", "authentication.permissions.create_source_certificates.name",
    "authentication.permissions.create_source_certificates.description", kSystemScope};
// Listed for `driver` and `disp_driver`, but not for `harvester` or `forwarder`, which have no
// certificate right of any kind.
inline constexpr SystemPermission PermissionViewSourceCertificates{
    "view_source_certificates", "authentication.permissions.view_source_certificates.name",
    "authentication.permissions.view_source_certificates.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateSourceCertificates{
    "update_source_certificates", "authentication.permissions.update_source_certificates.name",
    "authentication.permissions.update_source_certificates.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteSourceCertificates{
    "delete_source_certificates", "authentication.permissions.delete_source_certificates.name",
    "authentication.permissions.delete_source_certificates.description", kSystemScope};
// The id and the constant name say `felling_permits` in full. Ids such as `create_source_permits`
// do not exist and would give nullptr.
inline constexpr SystemPermission PermissionCreateSourceFellingPermits{
    "create_source_felling_permits", "authentication.permissions.create_source_felling_permits.name",
    "authentication.permissions.create_source_felling_permits.description", kSystemScope};
// Held by three built-in roles: `driver`, `disp_driver` and `harvester`. `forwarder` is the one
// without it, so this is not one of the ids common to all four.
inline constexpr SystemPermission PermissionViewSourceFellingPermits{
    "view_source_felling_permits", "authentication.permissions.view_source_felling_permits.name",
    "authentication.permissions.view_source_felling_permits.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateSourceFellingPermits{
    "update_source_felling_permits", "authentication.permissions.update_source_felling_permits.name",
    "authentication.permissions.update_source_felling_permits.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteSourceFellingPermits{
    "delete_source_felling_permits", "authentication.permissions.delete_source_felling_permits.name",
    "authentication.permissions.delete_source_felling_permits.description", kSystemScope};
// Only the view row of this group is used by built-in roles, `driver` and `disp_driver`. A check
// on one of the other three turns all four built-in roles away.
inline constexpr SystemPermission PermissionCreateSourceLicenses{
    "create_source_licenses", "authentication.permissions.create_source_licenses.name",
    "authentication.permissions.create_source_licenses.description", kSystemScope};
inline constexpr SystemPermission PermissionViewSourceLicenses{
    "view_source_licenses", "authentication.permissions.view_source_licenses.name",
    "authentication.permissions.view_source_licenses.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateSourceLicenses{
    "update_source_licenses", "authentication.permissions.update_source_licenses.name",
    "authentication.permissions.update_source_licenses.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteSourceLicenses{
    "delete_source_licenses", "authentication.permissions.delete_source_licenses.name",
    "authentication.permissions.delete_source_licenses.description", kSystemScope};
// Starts a run of twenty rows, five groups of four up to `delete_source_eudrs`, of which no
// built-in role lists a single id. The groups are documents, types, seasons, payment methods and
// eudrs.
inline constexpr SystemPermission PermissionCreateSourceDocuments{
    "create_source_documents", "authentication.permissions.create_source_documents.name",
    "authentication.permissions.create_source_documents.description", kSystemScope};
inline constexpr SystemPermission PermissionViewSourceDocuments{
    "view_source_documents", "authentication.permissions.view_source_documents.name",
    "authentication.permissions.view_source_documents.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateSourceDocuments{
    "update_source_documents", "authentication.permissions.update_source_documents.name",
    "authentication.permissions.update_source_documents.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteSourceDocuments{
    "delete_source_documents", "authentication.permissions.delete_source_documents.name",
    "authentication.permissions.delete_source_documents.description", kSystemScope};
// Not to be confused with `certificate_types`, the other group whose ids end in `_types`. `driver`
// and `disp_driver` can view certificate types, but have no id for source types.
inline constexpr SystemPermission PermissionCreateSourceTypes{
    "create_source_types", "authentication.permissions.create_source_types.name",
    "authentication.permissions.create_source_types.description", kSystemScope};
inline constexpr SystemPermission PermissionViewSourceTypes{
    "view_source_types", "authentication.permissions.view_source_types.name",
    "authentication.permissions.view_source_types.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateSourceTypes{
    "update_source_types", "authentication.permissions.update_source_types.name",
    "authentication.permissions.update_source_types.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteSourceTypes{
    "delete_source_types", "authentication.permissions.delete_source_types.name",
    "authentication.permissions.delete_source_types.description", kSystemScope};
// A complete group of four. It can be renamed or extended without touching the built-in role
// lists, since none of them refers to it.
inline constexpr SystemPermission PermissionCreateSourceSeasons{
    "create_source_seasons", "authentication.permissions.create_source_seasons.name",
    "authentication.permissions.create_source_seasons.description", kSystemScope};
inline constexpr SystemPermission PermissionViewSourceSeasons{
    "view_source_seasons", "authentication.permissions.view_source_seasons.name",
    "authentication.permissions.view_source_seasons.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateSourceSeasons{
    "update_source_seasons", "authentication.permissions.update_source_seasons.name",
    "authentication.permissions.update_source_seasons.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteSourceSeasons{
    "delete_source_seasons", "authentication.permissions.delete_source_seasons.name",
    "authentication.permissions.delete_source_seasons.description", kSystemScope};
// The two-word noun is joined by underscores in the id and by capitals in the constant, so
// `create_source_payment_methods` becomes `PermissionCreateSourcePaymentMethods`. The mapping is
// by hand: nothing compares the constant's name with its text.
inline constexpr SystemPermission PermissionCreateSourcePaymentMethods{
    "create_source_payment_methods", "authentication.permissions.create_source_payment_methods.name",
    "authentication.permissions.create_source_payment_methods.description", kSystemScope};
inline constexpr SystemPermission PermissionViewSourcePaymentMethods{
    "view_source_payment_methods", "authentication.permissions.view_source_payment_methods.name",
    "authentication.permissions.view_source_payment_methods.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateSourcePaymentMethods{
    "update_source_payment_methods", "authentication.permissions.update_source_payment_methods.name",
    "authentication.permissions.update_source_payment_methods.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteSourcePaymentMethods{
    "delete_source_payment_methods", "authentication.permissions.delete_source_payment_methods.name",
    "authentication.permissions.delete_source_payment_methods.description", kSystemScope};
// Plural here, `eudrs`, while the report right further down is `view_report_eudr` in the singular.
// Neither implies the other, and no built-in role lists either.
inline constexpr SystemPermission PermissionCreateSourceEudrs{
    "create_source_eudrs", "authentication.permissions.create_source_eudrs.name",
    "authentication.permissions.create_source_eudrs.description", kSystemScope};
inline constexpr SystemPermission PermissionViewSourceEudrs{
    "view_source_eudrs", "authentication.permissions.view_source_eudrs.name",
    "authentication.permissions.view_source_eudrs.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateSourceEudrs{
    "update_source_eudrs", "authentication.permissions.update_source_eudrs.name",
    "authentication.permissions.update_source_eudrs.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteSourceEudrs{
    "delete_source_eudrs", "authentication.permissions.delete_source_eudrs.name",
    "authentication.permissions.delete_source_eudrs.description", kSystemScope};
// The last bank row, 77 places after `delete_bank`. Anyone who searches only near the other bank
// rows will take it for missing and may add a duplicate; findPermission would then return this
// earlier one.
inline constexpr SystemPermission PermissionUpdateBank{"update_bank", "authentication.permissions.update_bank.name",
                                                       "authentication.permissions.update_bank.description",
                                                       kSystemScope};
// Completes the signature group in the same way as the row above completes the bank group. With
// these two rows the table leaves the mixed block and goes on to the client groups.
inline constexpr SystemPermission PermissionUpdateSignatures{
    "update_signatures", "authentication.permissions.update_signatures.name",
    "authentication.permissions.update_signatures.description", kSystemScope};
// Starts nine client groups of four rows each, 36 rows up to `delete_client_specifications`. From
// these, the built-in roles use three view ids: those for certificates, transporter cars and
// transporter trailers.
inline constexpr SystemPermission PermissionCreateClientEmployees{
    "create_client_employees", "authentication.permissions.create_client_employees.name",
    "authentication.permissions.create_client_employees.description", kSystemScope};
inline constexpr SystemPermission PermissionViewClientEmployees{
    "view_client_employees", "authentication.permissions.view_client_employees.name",
    "authentication.permissions.view_client_employees.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateClientEmployees{
    "update_client_employees", "authentication.permissions.update_client_employees.name",
    "authentication.permissions.update_client_employees.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteClientEmployees{
    "delete_client_employees", "authentication.permissions.delete_client_employees.name",
    "authentication.permissions.delete_client_employees.description", kSystemScope};
// None of the four contract ids is in a built-in role, and having `view_customers` or
// `view_suppliers` does not stand in for `view_client_contracts`.
inline constexpr SystemPermission PermissionCreateClientContracts{
    "create_client_contracts", "authentication.permissions.create_client_contracts.name",
    "authentication.permissions.create_client_contracts.description", kSystemScope};
inline constexpr SystemPermission PermissionViewClientContracts{
    "view_client_contracts", "authentication.permissions.view_client_contracts.name",
    "authentication.permissions.view_client_contracts.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateClientContracts{
    "update_client_contracts", "authentication.permissions.update_client_contracts.name",
    "authentication.permissions.update_client_contracts.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteClientContracts{
    "delete_client_contracts", "authentication.permissions.delete_client_contracts.name",
    "authentication.permissions.delete_client_contracts.description", kSystemScope};
// The last of the four certificate groups. The view id below is listed for `driver` and
// `disp_driver`, next to `view_certificate_types` in both lists.
inline constexpr SystemPermission PermissionCreateClientCertificates{
    "create_client_certificates", "authentication.permissions.create_client_certificates.name",
    "authentication.permissions.create_client_certificates.description", kSystemScope};
inline constexpr SystemPermission PermissionViewClientCertificates{
    "view_client_certificates", "authentication.permissions.view_client_certificates.name",
    "authentication.permissions.view_client_certificates.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateClientCertificates{
    "update_client_certificates", "authentication.permissions.update_client_certificates.name",
    "authentication.permissions.update_client_certificates.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteClientCertificates{
    "delete_client_certificates", "authentication.permissions.delete_client_certificates.name",
    "authentication.permissions.delete_client_certificates.description", kSystemScope};
// `client_transporter_cars` is a group apart from `transporters`. The two driver roles list
// `view_transporters` as well as `view_client_transporter_cars`, because neither id covers the
// other.
inline constexpr SystemPermission PermissionCreateClientTransporterCars{
    "create_client_transporter_cars", "authentication.permissions.create_client_transporter_cars.name",
    "authentication.permissions.create_client_transporter_cars.description", kSystemScope};
inline constexpr SystemPermission PermissionViewClientTransporterCars{
    "view_client_transporter_cars", "authentication.permissions.view_client_transporter_cars.name",
    "authentication.permissions.view_client_transporter_cars.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateClientTransporterCars{
    "update_client_transporter_cars", "authentication.permissions.update_client_transporter_cars.name",
    "authentication.permissions.update_client_transporter_cars.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteClientTransporterCars{
    "delete_client_transporter_cars", "authentication.permissions.delete_client_transporter_cars.name",
    "authentication.permissions.delete_client_transporter_cars.description", kSystemScope};
// Cars and trailers are checked by separate ids. A role that should see a whole vehicle
// combination needs the view row from both groups; `driver` and `disp_driver` have both, though
// not side by side in their lists.
inline constexpr SystemPermission PermissionCreateClientTransporterTrailers{
    "create_client_transporter_trailers", "authentication.permissions.create_client_transporter_trailers.name",
    "authentication.permissions.create_client_transporter_trailers.description", kSystemScope};
inline constexpr SystemPermission PermissionViewClientTransporterTrailers{
    "view_client_transporter_trailers", "authentication.permissions.view_client_transporter_trailers.name",
    "authentication.permissions.view_client_transporter_trailers.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateClientTransporterTrailers{
    "update_client_transporter_trailers", "authentication.permissions.update_client_transporter_trailers.name",
    "authentication.permissions.update_client_transporter_trailers.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteClientTransporterTrailers{
    "delete_client_transporter_trailers", "authentication.permissions.delete_client_transporter_trailers.name",
    "authentication.permissions.delete_client_transporter_trailers.description", kSystemScope};
// Third group about harvesters by name, after `source_harvesters` and before
// `view_harvester_sources`. The built-in `harvester` role lists nothing from this group in spite
// of the shared word.
inline constexpr SystemPermission PermissionCreateClientHarvesters{
    "create_client_harvesters", "authentication.permissions.create_client_harvesters.name",
    "authentication.permissions.create_client_harvesters.description", kSystemScope};
inline constexpr SystemPermission PermissionViewClientHarvesters{
    "view_client_harvesters", "authentication.permissions.view_client_harvesters.name",
    "authentication.permissions.view_client_harvesters.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateClientHarvesters{
    "update_client_harvesters", "authentication.permissions.update_client_harvesters.name",
    "authentication.permissions.update_client_harvesters.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteClientHarvesters{
    "delete_client_harvesters", "authentication.permissions.delete_client_harvesters.name",
    "authentication.permissions.delete_client_harvesters.description", kSystemScope};
// As with harvesters, the built-in `forwarder` role lists none of these ids. A role's name gives
// no rights by itself; only the ids in its list do.
inline constexpr SystemPermission PermissionCreateClientForwarders{
    "create_client_forwarders", "authentication.permissions.create_client_forwarders.name",
    "authentication.permissions.create_client_forwarders.description", kSystemScope};
inline constexpr SystemPermission PermissionViewClientForwarders{
    "view_client_forwarders", "authentication.permissions.view_client_forwarders.name",
    "authentication.permissions.view_client_forwarders.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateClientForwarders{
    "update_client_forwarders", "authentication.permissions.update_client_forwarders.name",
    "authentication.permissions.update_client_forwarders.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteClientForwarders{
    "delete_client_forwarders", "authentication.permissions.delete_client_forwarders.name",
    "authentication.permissions.delete_client_forwarders.description", kSystemScope};
// The longer relatives of `create_rates` and its group. Because `client` stands in the middle,
// neither id is a prefix of the other, so even a prefix match could not link them.
inline constexpr SystemPermission PermissionCreateClientRates{
    "create_client_rates", "authentication.permissions.create_client_rates.name",
    "authentication.permissions.create_client_rates.description", kSystemScope};
inline constexpr SystemPermission PermissionViewClientRates{
    "view_client_rates", "authentication.permissions.view_client_rates.name",
    "authentication.permissions.view_client_rates.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateClientRates{
    "update_client_rates", "authentication.permissions.update_client_rates.name",
    "authentication.permissions.update_client_rates.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteClientRates{
    "delete_client_rates", "authentication.permissions.delete_client_rates.name",
    "authentication.permissions.delete_client_rates.description", kSystemScope};
// The last of the nine client groups, and plural where the source group has `specification`.
// Copying a source id and replacing `source` by `client` gives an id that does not exist.
inline constexpr SystemPermission PermissionCreateClientSpecifications{
    "create_client_specifications", "authentication.permissions.create_client_specifications.name",
    "authentication.permissions.create_client_specifications.description", kSystemScope};
inline constexpr SystemPermission PermissionViewClientSpecifications{
    "view_client_specifications", "authentication.permissions.view_client_specifications.name",
    "authentication.permissions.view_client_specifications.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateClientSpecifications{
    "update_client_specifications", "authentication.permissions.update_client_specifications.name",
    "authentication.permissions.update_client_specifications.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteClientSpecifications{
    "delete_client_specifications", "authentication.permissions.delete_client_specifications.name",
    "authentication.permissions.delete_client_specifications.description", kSystemScope};
// Starts with the whole of `update_driver_route`, the id of the next row, and is still a right of
// its own. `driver` and `disp_driver` list both, with this one second and the shorter one third.
inline constexpr SystemPermission PermissionUpdateDriverRouteCargo{
    "update_driver_route_cargo", "authentication.permissions.update_driver_route_cargo.name",
    "authentication.permissions.update_driver_route_cargo.description", kSystemScope};
// Singular `route`, while the matching view id is `view_driver_routes` in the plural. There is no
// `update_driver_routes`. This right also stands beside `update_routes` in both driver lists, so
// each of these roles carries three route-related update ids.
inline constexpr SystemPermission PermissionUpdateDriverRoute{
    "update_driver_route", "authentication.permissions.update_driver_route.name",
    "authentication.permissions.update_driver_route.description", kSystemScope};
// First entry of the `harvester` list and in no other built-in role. The words are in the opposite
// order to `view_source_harvesters`, which that role does not have, so the two constants are
// easily exchanged.
inline constexpr SystemPermission PermissionViewHarvesterSources{
    "view_harvester_sources", "authentication.permissions.view_harvester_sources.name",
    "authentication.permissions.view_harvester_sources.description", kSystemScope};
// The same arrangement for `forwarder`: its first entry, held by no other built-in role. Besides
// this one, only the two `source_forwards` ids and `view_source_logyards` are found in `forwarder`
// alone.
inline constexpr SystemPermission PermissionViewForwarderSources{
    "view_forwarder_sources", "authentication.permissions.view_forwarder_sources.name",
    "authentication.permissions.view_forwarder_sources.description", kSystemScope};
// This group runs view, update, create, delete, not create first as most groups do. Listed for
// `driver` and `disp_driver`, where it is the last entry of each list.
inline constexpr SystemPermission PermissionViewRouteCargoFeedback{
    "view_route_cargo_feedback", "authentication.permissions.view_route_cargo_feedback.name",
    "authentication.permissions.view_route_cargo_feedback.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateRouteCargoFeedback{
    "update_route_cargo_feedback", "authentication.permissions.update_route_cargo_feedback.name",
    "authentication.permissions.update_route_cargo_feedback.description", kSystemScope};
// In no built-in role: `driver` and `disp_driver` can read feedback through the view row but list
// no id that creates, changes or deletes it.
inline constexpr SystemPermission PermissionCreateRouteCargoFeedback{
    "create_route_cargo_feedback", "authentication.permissions.create_route_cargo_feedback.name",
    "authentication.permissions.create_route_cargo_feedback.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteRouteCargoFeedback{
    "delete_route_cargo_feedback", "authentication.permissions.delete_route_cargo_feedback.name",
    "authentication.permissions.delete_route_cargo_feedback.description", kSystemScope};
// Three rows in the order view, update, create, with no delete row: `delete_kpdc_token` gives
// nullptr. No built-in role lists any of them.
inline constexpr SystemPermission PermissionViewKpdcToken{
    "view_kpdc_token", "authentication.permissions.view_kpdc_token.name",
    "authentication.permissions.view_kpdc_token.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateKpdcToken{
    "update_kpdc_token", "authentication.permissions.update_kpdc_token.name",
    "authentication.permissions.update_kpdc_token.description", kSystemScope};
inline constexpr SystemPermission PermissionCreateKpdcToken{
    "create_kpdc_token", "authentication.permissions.create_kpdc_token.name",
    "authentication.permissions.create_kpdc_token.description", kSystemScope};
// Five ids start with this text: the plain one here, and those ending in `_short`, `_transporter`,
// `_detailed` and `_source`. They are five separate rights. The plain id is not a master key for
// the others, since the comparison takes the whole text: `view_report_invoices` and
// `view_report_invoices_short` differ in length and so are not equal.
inline constexpr SystemPermission PermissionViewReportInvoices{
    "view_report_invoices", "authentication.permissions.view_report_invoices.name",
    "authentication.permissions.view_report_invoices.description", kSystemScope};
// A role meant to see every invoice report has to list each of the five ids. The report rows have
// no other verb than `view`, so there is nothing to create, update or delete in this family.
inline constexpr SystemPermission PermissionViewReportInvoicesShort{
    "view_report_invoices_short", "authentication.permissions.view_report_invoices_short.name",
    "authentication.permissions.view_report_invoices_short.description", kSystemScope};
inline constexpr SystemPermission PermissionViewReportInvoicesTransporter{
    "view_report_invoices_transporter", "authentication.permissions.view_report_invoices_transporter.name",
    "authentication.permissions.view_report_invoices_transporter.description", kSystemScope};
inline constexpr SystemPermission PermissionViewReportInvoicesDetailed{
    "view_report_invoices_detailed", "authentication.permissions.view_report_invoices_detailed.name",
    "authentication.permissions.view_report_invoices_detailed.description", kSystemScope};
// Reports on logyards have their own id. `forwarder` lists `view_source_logyards` but not this
// one, so it fails a check for the report.
inline constexpr SystemPermission PermissionViewReportLogyards{
    "view_report_logyards", "authentication.permissions.view_report_logyards.name",
    "authentication.permissions.view_report_logyards.description", kSystemScope};
inline constexpr SystemPermission PermissionViewReportWarehouses{
    "view_report_warehouses", "authentication.permissions.view_report_warehouses.name",
    "authentication.permissions.view_report_warehouses.description", kSystemScope};
// None of the eight `view_report_` ids, from `view_report_invoices` to
// `view_report_invoices_source`, is in a built-in role.
inline constexpr SystemPermission PermissionViewReportEudr{
    "view_report_eudr", "authentication.permissions.view_report_eudr.name",
    "authentication.permissions.view_report_eudr.description", kSystemScope};
// The fifth invoice report, set apart from the other four by the logyard, warehouse and eudr rows.
// When the invoice reports are changed as a set, this one is easy to overlook.
inline constexpr SystemPermission PermissionViewReportInvoicesSource{
    "view_report_invoices_source", "authentication.permissions.view_report_invoices_source.name",
    "authentication.permissions.view_report_invoices_source.description", kSystemScope};
// A single right without partners. `driver` and `disp_driver` have several route ids but not this
// one, so their route rights do not open it.
inline constexpr SystemPermission PermissionViewRouteCalculator{
    "view_route_calculator", "authentication.permissions.view_route_calculator.name",
    "authentication.permissions.view_route_calculator.description", kSystemScope};
// The noun is singular in all four forestry ids, in contrast to the plural of the transporter,
// supplier and customer groups that follow.
inline constexpr SystemPermission PermissionCreateForestry{
    "create_forestry", "authentication.permissions.create_forestry.name",
    "authentication.permissions.create_forestry.description", kSystemScope};
// Fourth of the ids that all built-in roles share. It is the 185th row of the table, so
// findPermission makes 185 comparisons to reach it.
inline constexpr SystemPermission PermissionViewForestry{
    "view_forestry", "authentication.permissions.view_forestry.name",
    "authentication.permissions.view_forestry.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateForestry{
    "update_forestry", "authentication.permissions.update_forestry.name",
    "authentication.permissions.update_forestry.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteForestry{
    "delete_forestry", "authentication.permissions.delete_forestry.name",
    "authentication.permissions.delete_forestry.description", kSystemScope};
// Transporters, suppliers and customers follow one pattern: four rows each, with the view row
// listed for `driver` and `disp_driver`, and the others in no built-in role.
inline constexpr SystemPermission PermissionCreateTransporters{
    "create_transporters", "authentication.permissions.create_transporters.name",
    "authentication.permissions.create_transporters.description", kSystemScope};
inline constexpr SystemPermission PermissionViewTransporters{
    "view_transporters", "authentication.permissions.view_transporters.name",
    "authentication.permissions.view_transporters.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateTransporters{
    "update_transporters", "authentication.permissions.update_transporters.name",
    "authentication.permissions.update_transporters.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteTransporters{
    "delete_transporters", "authentication.permissions.delete_transporters.name",
    "authentication.permissions.delete_transporters.description", kSystemScope};
inline constexpr SystemPermission PermissionCreateSuppliers{
    "create_suppliers", "authentication.permissions.create_suppliers.name",
    "authentication.permissions.create_suppliers.description", kSystemScope};
// Stands between `view_transporters` and `view_customers` in both driver lists. All three are
// needed there, since no single id covers the three kinds of client.
inline constexpr SystemPermission PermissionViewSuppliers{
    "view_suppliers", "authentication.permissions.view_suppliers.name",
    "authentication.permissions.view_suppliers.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateSuppliers{
    "update_suppliers", "authentication.permissions.update_suppliers.name",
    "authentication.permissions.update_suppliers.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteSuppliers{
    "delete_suppliers", "authentication.permissions.delete_suppliers.name",
    "authentication.permissions.delete_suppliers.description", kSystemScope};
inline constexpr SystemPermission PermissionCreateCustomers{
    "create_customers", "authentication.permissions.create_customers.name",
    "authentication.permissions.create_customers.description", kSystemScope};
inline constexpr SystemPermission PermissionViewCustomers{
    "view_customers", "authentication.permissions.view_customers.name",
    "authentication.permissions.view_customers.description", kSystemScope};
inline constexpr SystemPermission PermissionUpdateCustomers{
    "update_customers", "authentication.permissions.update_customers.name",
    "authentication.permissions.update_customers.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteCustomers{
    "delete_customers", "authentication.permissions.delete_customers.name",
    "authentication.permissions.delete_customers.description", kSystemScope};
// A single view right, not listed in any built-in role. A check for it fails for all four,
// whatever routes or sources they may view.
inline constexpr SystemPermission PermissionViewMap{"view_map", "authentication.permissions.view_map.name",
                                                    "authentication.permissions.view_map.description", kSystemScope};
// This group has create, view and delete but no update row, whereas the `kpdc_token` group has
// update but no delete. Neither can be handled as a standard set of four.
inline constexpr SystemPermission PermissionCreateUserToken{
    "create_user_token", "authentication.permissions.create_user_token.name",
    "authentication.permissions.create_user_token.description", kSystemScope};
inline constexpr SystemPermission PermissionViewUserToken{
    "view_user_token", "authentication.permissions.view_user_token.name",
    "authentication.permissions.view_user_token.description", kSystemScope};
inline constexpr SystemPermission PermissionDeleteUserToken{
    "delete_user_token", "authentication.permissions.delete_user_token.name",
    "authentication.permissions.delete_user_token.description", kSystemScope};
// Kept apart from `view_routes`: `driver` and `disp_driver` list that id but not this one, so a
// check for closed routes tells them from a role that has both.
inline constexpr SystemPermission PermissionViewClosedRoutes{
    "view_closed_routes", "authentication.permissions.view_closed_routes.name",
    "authentication.permissions.view_closed_routes.description", kSystemScope};
// Closing is a right of its own, separate from `update_routes`. The two driver roles may update
// routes under the latter id and still fail a check for this one.
inline constexpr SystemPermission PermissionCloseRoutes{"close_routes", "authentication.permissions.close_routes.name",
                                                        "authentication.permissions.close_routes.description",
                                                        kSystemScope};
// Reversing a close needs this id, not `close_routes`, so the two can be given to different roles.
// It is the last row: findPermission reaches it at the 206th comparison, and an unknown id costs
// the same 206 before nullptr comes back.
inline constexpr SystemPermission PermissionUncloseRoutes{
    "unclose_routes", "authentication.permissions.unclose_routes.name",
    "authentication.permissions.unclose_routes.description", kSystemScope};

// Must equal the number of entries in kAllPermissions and is raised by hand with each new one.
// With too many entries the array does not compile. With too few, say 207 here and 206 entries,
// the last element is a null pointer, which still compiles, and findPermission would read `Id`
// through it for any id not found earlier.
inline constexpr std::size_t kPermissionCount = 206;

// Every permission in the order of definition (for checks over the whole
// table; handlers use the named constants).
inline constexpr std::array<const SystemPermission*, kPermissionCount> kAllPermissions{
    &PermissionViewInvoiceNumbering,
    &PermissionUpdateInvoiceNumbering,
    &PermissionCreateDestination,
    &PermissionViewDestination,
    &PermissionUpdateDestination,
    &PermissionDeleteDestination,
    &PermissionCreateDestinationClients,
    &PermissionViewDestinationClients,
    &PermissionUpdateDestinationClients,
    &PermissionDeleteDestinationClients,
    &PermissionCreateRoutes,
    &PermissionViewDriverRoutes,
    &PermissionViewRoutes,
    &PermissionUpdateRoutes,
    &PermissionDeleteRoutes,
    &PermissionCreateDepartments,
    &PermissionViewDepartments,
    &PermissionUpdateDepartments,
    &PermissionDeleteDepartments,
    &PermissionCreateRoles,
    &PermissionViewRoles,
    &PermissionUpdateRoles,
    &PermissionDeleteRoles,
    &PermissionCreateUserRoles,
    &PermissionViewUserRoles,
    &PermissionViewBanks,
    &PermissionViewSignatures,
    &PermissionUpdateUserRoles,
    &PermissionDeleteUserRoles,
    &PermissionCreateCertificateTypes,
    &PermissionViewCertificateTypes,
    &PermissionUpdateCertificateTypes,
    &PermissionDeleteCertificateTypes,
    &PermissionCreateCompanyCertificates,
    &PermissionViewCompanyCertificates,
    &PermissionViewCompanyRoles,
    &PermissionUpdateCompanyRoles,
    &PermissionUpdateCompanyCertificates,
    &PermissionDeleteCompanyCertificates,
    &PermissionCreateCompanyForms,
    &PermissionViewCompanyForms,
    &PermissionUpdateCompanyForms,
    &PermissionDeleteCompanyForms,
    &PermissionCreateFuelPrices,
    &PermissionCreateBank,
    &PermissionCreateSignatures,
    &PermissionViewFuelPrices,
    &PermissionUpdateFuelPrices,
    &PermissionDeleteBank,
    &PermissionDeleteSignatures,
    &PermissionDeleteFuelPrices,
    &PermissionGetRouteSenderInfo,
    &PermissionCreateRates,
    &PermissionViewRates,
    &PermissionUpdateRates,
    &PermissionDeleteRates,
    &PermissionCreateProducts,
    &PermissionViewProducts,
    &PermissionUpdateProducts,
    &PermissionDeleteProducts,
    &PermissionCreateProductAttributes,
    &PermissionViewProductAttributes,
    &PermissionUpdateProductAttributes,
    &PermissionDeleteProductAttributes,
    &PermissionCreateSources,
    &PermissionViewSources,
    &PermissionUpdateSources,
    &PermissionDeleteSources,
    &PermissionCreateSourceLogyards,
    &PermissionViewSourceLogyards,
    &PermissionUpdateSourceLogyards,
    &PermissionDeleteSourceLogyards,
    &PermissionCreateSourceHarvesters,
    &PermissionViewSourceHarvesters,
    &PermissionUpdateSourceHarvesters,
    &PermissionDeleteSourceHarvesters,
    &PermissionCreateSourceSpecification,
    &PermissionViewSourceSpecification,
    &PermissionUpdateSourceSpecification,
    &PermissionDeleteSourceSpecification,
    &PermissionCreateSourceHarvests,
    &PermissionViewSourceHarvests,
    &PermissionUpdateSourceHarvests,
    &PermissionDeleteSourceHarvests,
    &PermissionCreateSourceForwards,
    &PermissionViewSourceForwards,
    &PermissionViewSourceBalance,
    &PermissionUpdateSourceForwards,
    &PermissionDeleteSourceForwards,
    &PermissionCreateSourceForwarders,
    &PermissionViewSourceForwarders,
    &PermissionUpdateSourceForwarders,
    &PermissionDeleteSourceForwarders,
    &PermissionCreateSourceCertificates,
    &PermissionViewSourceCertificates,
    &PermissionUpdateSourceCertificates,
    &PermissionDeleteSourceCertificates,
    &PermissionCreateSourceFellingPermits,
    &PermissionViewSourceFellingPermits,
    &PermissionUpdateSourceFellingPermits,
    &PermissionDeleteSourceFellingPermits,
    &PermissionCreateSourceLicenses,
    &PermissionViewSourceLicenses,
    &PermissionUpdateSourceLicenses,
    &PermissionDeleteSourceLicenses,
    &PermissionCreateSourceDocuments,
    &PermissionViewSourceDocuments,
    &PermissionUpdateSourceDocuments,
    &PermissionDeleteSourceDocuments,
    &PermissionCreateSourceTypes,
    &PermissionViewSourceTypes,
    &PermissionUpdateSourceTypes,
    &PermissionDeleteSourceTypes,
    &PermissionCreateSourceSeasons,
    &PermissionViewSourceSeasons,
    &PermissionUpdateSourceSeasons,
    &PermissionDeleteSourceSeasons,
    &PermissionCreateSourcePaymentMethods,
    &PermissionViewSourcePaymentMethods,
    &PermissionUpdateSourcePaymentMethods,
    &PermissionDeleteSourcePaymentMethods,
    &PermissionCreateSourceEudrs,
    &PermissionViewSourceEudrs,
    &PermissionUpdateSourceEudrs,
    &PermissionDeleteSourceEudrs,
    &PermissionUpdateBank,
    &PermissionUpdateSignatures,
    &PermissionCreateClientEmployees,
    &PermissionViewClientEmployees,
    &PermissionUpdateClientEmployees,
    &PermissionDeleteClientEmployees,
    &PermissionCreateClientContracts,
    &PermissionViewClientContracts,
    &PermissionUpdateClientContracts,
    &PermissionDeleteClientContracts,
    &PermissionCreateClientCertificates,
    &PermissionViewClientCertificates,
    &PermissionUpdateClientCertificates,
    &PermissionDeleteClientCertificates,
    &PermissionCreateClientTransporterCars,
    &PermissionViewClientTransporterCars,
    &PermissionUpdateClientTransporterCars,
    &PermissionDeleteClientTransporterCars,
    &PermissionCreateClientTransporterTrailers,
    &PermissionViewClientTransporterTrailers,
    &PermissionUpdateClientTransporterTrailers,
    &PermissionDeleteClientTransporterTrailers,
    &PermissionCreateClientHarvesters,
    &PermissionViewClientHarvesters,
    &PermissionUpdateClientHarvesters,
    &PermissionDeleteClientHarvesters,
    &PermissionCreateClientForwarders,
    &PermissionViewClientForwarders,
    &PermissionUpdateClientForwarders,
    &PermissionDeleteClientForwarders,
    &PermissionCreateClientRates,
    &PermissionViewClientRates,
    &PermissionUpdateClientRates,
    &PermissionDeleteClientRates,
    &PermissionCreateClientSpecifications,
    &PermissionViewClientSpecifications,
    &PermissionUpdateClientSpecifications,
    &PermissionDeleteClientSpecifications,
    &PermissionUpdateDriverRouteCargo,
    &PermissionUpdateDriverRoute,
    &PermissionViewHarvesterSources,
    &PermissionViewForwarderSources,
    &PermissionViewRouteCargoFeedback,
    &PermissionUpdateRouteCargoFeedback,
    &PermissionCreateRouteCargoFeedback,
    &PermissionDeleteRouteCargoFeedback,
    &PermissionViewKpdcToken,
    &PermissionUpdateKpdcToken,
    &PermissionCreateKpdcToken,
    &PermissionViewReportInvoices,
    &PermissionViewReportInvoicesShort,
    &PermissionViewReportInvoicesTransporter,
    &PermissionViewReportInvoicesDetailed,
    &PermissionViewReportLogyards,
    &PermissionViewReportWarehouses,
    &PermissionViewReportEudr,
    &PermissionViewReportInvoicesSource,
    &PermissionViewRouteCalculator,
    &PermissionCreateForestry,
    &PermissionViewForestry,
    &PermissionUpdateForestry,
    &PermissionDeleteForestry,
    &PermissionCreateTransporters,
    &PermissionViewTransporters,
    &PermissionUpdateTransporters,
    &PermissionDeleteTransporters,
    &PermissionCreateSuppliers,
    &PermissionViewSuppliers,
    &PermissionUpdateSuppliers,
    &PermissionDeleteSuppliers,
    &PermissionCreateCustomers,
    &PermissionViewCustomers,
    &PermissionUpdateCustomers,
    &PermissionDeleteCustomers,
    &PermissionViewMap,
    &PermissionCreateUserToken,
    &PermissionViewUserToken,
    &PermissionDeleteUserToken,
    &PermissionViewClosedRoutes,
    &PermissionCloseRoutes,
    &PermissionUncloseRoutes};

// The permission with exactly this id, or nullptr.
const SystemPermission* findPermission(std::string_view id);

// A named set of permission ids. Stored roles come from the `roles` table;
// the built-in ones from `DefaultRoles`.
struct Role {
  // The only member findDefaultRole compares. `disp_driver` finds the second built-in role, while
  // `Disp_Driver` or an empty id gives no value.
  std::string ID;                        // generated id; a built-in role's id is its word
  // For a built-in role DefaultRoles fills this from the same view as `ID`, as two separate
  // strings with equal text. Code that tells the two apart must not rely on them being different.
  std::string Name;                      // machine name
  // For `driver` this holds `authentication.roles.driver_user.name`, which has to be resolved by
  // the front end before it is shown. Nothing in the record marks whether the text is a key or a
  // finished label.
  std::string DisplayName;               // label; a text key for the built-in roles
  // Owned copies of the ids, so a `Role` does not depend on the constants it was made from.
  // Copying one copies them all: 32 strings for `disp_driver`. A plain vector accepts any text, in
  // any order and with repeats, so an entry need not exist in kAllPermissions.
  std::vector<std::string> Permissions;  // permission ids, in the order given
  // The initialisers on the three times are needed: DefaultRoles declares `Role r;` and never
  // assigns them, and without `= 0` they would hold indeterminate values. All three are signed
  // 64-bit integers.
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  // Covers all seven members, and the keys are in snake case while the members are not, as with
  // `display_name` for DisplayName. A new member has to be added here by hand, or code that walks
  // this list will not see it.
  static constexpr auto fields() {
    return vd::json::FieldList{
        vd::json::field("id", &Role::ID),
        vd::json::field("name", &Role::Name),
        vd::json::field("display_name", &Role::DisplayName),
        vd::json::field("permissions", &Role::Permissions),
        vd::json::field("created_at", &Role::CreatedAt),
        vd::json::field("updated_at", &Role::UpdatedAt),
        vd::json::field("deleted_at", &Role::DeletedAt),
    };
  }
};

// Permission lists of the built-in roles, in their order.
inline constexpr std::array<std::string_view, 30> kDriverPermissions{PermissionViewDriverRoutes.Id,
                                                                     PermissionUpdateDriverRouteCargo.Id,
                                                                     PermissionUpdateDriverRoute.Id,
                                                                     PermissionViewDestinationClients.Id,
                                                                     PermissionViewRoutes.Id,
                                                                     PermissionUpdateRoutes.Id,
                                                                     PermissionViewBanks.Id,
                                                                     PermissionViewCompanyForms.Id,
                                                                     PermissionViewForestry.Id,
                                                                     PermissionViewTransporters.Id,
                                                                     PermissionViewSuppliers.Id,
                                                                     PermissionViewCustomers.Id,
                                                                     PermissionViewClientTransporterCars.Id,
                                                                     PermissionGetRouteSenderInfo.Id,
                                                                     PermissionViewSourceLicenses.Id,
                                                                     PermissionViewSources.Id,
                                                                     PermissionViewCompanyCertificates.Id,
                                                                     PermissionViewSourceFellingPermits.Id,
                                                                     PermissionViewRates.Id,
                                                                     PermissionViewSourceCertificates.Id,
                                                                     PermissionViewDepartments.Id,
                                                                     PermissionViewClientCertificates.Id,
                                                                     PermissionViewCertificateTypes.Id,
                                                                     PermissionUpdateInvoiceNumbering.Id,
                                                                     PermissionViewProductAttributes.Id,
                                                                     PermissionViewSourceSpecification.Id,
                                                                     PermissionViewClientTransporterTrailers.Id,
                                                                     PermissionViewDestination.Id,
                                                                     PermissionViewSignatures.Id,
                                                                     PermissionViewRouteCargoFeedback.Id};

// The driver list plus `create_routes` and `view_invoice_numbering`.
inline constexpr std::array<std::string_view, 32> kDispDriverPermissions{PermissionViewDriverRoutes.Id,
                                                                         PermissionUpdateDriverRouteCargo.Id,
                                                                         PermissionUpdateDriverRoute.Id,
                                                                         PermissionViewDestinationClients.Id,
                                                                         PermissionViewRoutes.Id,
                                                                         PermissionUpdateRoutes.Id,
                                                                         PermissionCreateRoutes.Id,
                                                                         PermissionViewBanks.Id,
                                                                         PermissionViewCompanyForms.Id,
                                                                         PermissionViewForestry.Id,
                                                                         PermissionViewTransporters.Id,
                                                                         PermissionViewSuppliers.Id,
                                                                         PermissionViewCustomers.Id,
                                                                         PermissionViewClientTransporterCars.Id,
                                                                         PermissionGetRouteSenderInfo.Id,
                                                                         PermissionViewSourceLicenses.Id,
                                                                         PermissionViewSources.Id,
                                                                         PermissionViewCompanyCertificates.Id,
                                                                         PermissionViewSourceFellingPermits.Id,
                                                                         PermissionViewRates.Id,
                                                                         PermissionViewSourceCertificates.Id,
                                                                         PermissionViewDepartments.Id,
                                                                         PermissionViewClientCertificates.Id,
                                                                         PermissionViewCertificateTypes.Id,
                                                                         PermissionViewInvoiceNumbering.Id,
                                                                         PermissionUpdateInvoiceNumbering.Id,
                                                                         PermissionViewProductAttributes.Id,
                                                                         PermissionViewSourceSpecification.Id,
                                                                         PermissionViewClientTransporterTrailers.Id,
                                                                         PermissionViewDestination.Id,
                                                                         PermissionViewSignatures.Id,
                                                                         PermissionViewRouteCargoFeedback.Id};

// Mostly reading rights; `create_source_harvests` is the only one that writes. The size 8 is
// stated by hand: a ninth entry without changing it does not compile, while removing one leaves a
// default-constructed view at the end, which DefaultRoles would copy as an empty permission id.
inline constexpr std::array<std::string_view, 8> kHarvesterPermissions{PermissionViewHarvesterSources.Id,
                                                                       PermissionViewSources.Id,
                                                                       PermissionViewSourceHarvests.Id,
                                                                       PermissionCreateSourceHarvests.Id,
                                                                       PermissionViewSourceSpecification.Id,
                                                                       PermissionViewSourceFellingPermits.Id,
                                                                       PermissionViewForestry.Id,
                                                                       PermissionViewProductAttributes.Id};

// Differs from the harvester list in more than the forwards rows: it adds `view_source_logyards`
// and lacks `view_source_felling_permits` and `create_source_harvests`. Five of its nine ids are
// also in kHarvesterPermissions: `view_sources`, `view_source_harvests`,
// `view_source_specification`, `view_forestry` and `view_product_attributes`.
inline constexpr std::array<std::string_view, 9> kForwarderPermissions{
    PermissionViewForwarderSources.Id,    PermissionViewSources.Id,        PermissionViewSourceForwards.Id,
    PermissionCreateSourceForwards.Id,    PermissionViewSourceHarvests.Id, PermissionViewSourceLogyards.Id,
    PermissionViewSourceSpecification.Id, PermissionViewForestry.Id,       PermissionViewProductAttributes.Id};

// A built-in role as constant data; `ID` is also its `Name`.
struct BuiltinRole {
  // Must be unique within kBuiltinRoles, because findDefaultRole stops at the first match and a
  // later role with the same id could not be found.
  std::string_view ID;
  // A text key like those of the permissions but under `authentication.roles.`, with `_user` added
  // to the id: `harvester` becomes `authentication.roles.harvester_user.name`.
  std::string_view DisplayName;
  // A span of dynamic extent lets lists of 30, 32, 8 and 9 ids share one type. It owns nothing, so
  // the arrays behind it must live as long as it does; the lists above are inline constants and
  // do. The `disp_driver` list is written out in full and not built from the `driver` one, so a
  // change to a shared id has to be made in both arrays and both sizes.
  std::span<const std::string_view> Permissions;
};

// The row order sets the order of the vector from DefaultRoles, which also reserves its space from
// this array's size. The lists must be defined above, as their addresses are taken here in a
// constant expression. The double braces are needed: the outer pair is for std::array, the inner
// for the array inside it, and with a single pair the first row would be taken for that inner
// array and the build would fail.
inline constexpr std::array<BuiltinRole, 4> kBuiltinRoles{{
    {"driver", "authentication.roles.driver_user.name", kDriverPermissions},
    {"disp_driver", "authentication.roles.disp_driver_user.name", kDispDriverPermissions},
    {"harvester", "authentication.roles.harvester_user.name", kHarvesterPermissions},
    {"forwarder", "authentication.roles.forwarder_user.name", kForwarderPermissions},
}};

// The four built-in roles as `Role` records, in the order `driver`,
// `disp_driver`, `harvester`, `forwarder`; times are 0. Built on first use
// (thread-safe) and never changed; callers that hand a role on copy it.
const std::vector<Role>& DefaultRoles();

// A copy of the built-in role with exactly this id, if there is one.
std::optional<Role> findDefaultRole(std::string_view id);

}  // namespace vd::domain
