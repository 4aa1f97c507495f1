#pragma once

// Felling permits, licences and documents of sources, and the permits and
// licences of warehouse invoices. Creates and updates take multipart forms
// (the file in the part "file"); the owning source and, on updates, the row
// come from the form, not the path. An update keeps the stored file id,
// clears it, or replaces the file: the new file is stored, then the row
// names it, then the old file goes.

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Auth;
class Permits;
class Warehouses;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Permits {
 public:
  Permits(app::Permits& permits, app::Warehouses& warehouses, app::Access& access, app::Auth& auth)
      : permits_(permits), warehouses_(warehouses), access_(access), auth_(auth) {}
  void bind(Bindings& b);

  void createSourceFellingPermit(http::ResponseWriter& w, http::Request& r);
  // {type}: "federation" (partners' copies), "warehouse" (a warehouse
  // invoice's permits), anything else the source's own permits.
  void getSourceFellingPermits(http::ResponseWriter& w, http::Request& r);
  void deleteSourceFellingPermit(http::ResponseWriter& w, http::Request& r);
  void updateSourceFellingPermit(http::ResponseWriter& w, http::Request& r);
  void createSourceLicense(http::ResponseWriter& w, http::Request& r);
  // {type}: "federation" (partners' copies), anything else the source's own licences.
  void getSourceLicenses(http::ResponseWriter& w, http::Request& r);
  void deleteSourceLicense(http::ResponseWriter& w, http::Request& r);
  void updateSourceLicense(http::ResponseWriter& w, http::Request& r);
  void createSourceDocument(http::ResponseWriter& w, http::Request& r);
  void getSourceDocuments(http::ResponseWriter& w, http::Request& r);
  void deleteSourceDocument(http::ResponseWriter& w, http::Request& r);
  void updateSourceDocument(http::ResponseWriter& w, http::Request& r);
  // Permits and licences of warehouse invoices, served by the same steps.
  void createWarehouseFellingPermit(http::ResponseWriter& w, http::Request& r);
  void getWarehouseFellingPermits(http::ResponseWriter& w, http::Request& r);
  void updateWarehouseFellingPermit(http::ResponseWriter& w, http::Request& r);
  void deleteWarehouseFellingPermit(http::ResponseWriter& w, http::Request& r);
  void createWarehouseLicense(http::ResponseWriter& w, http::Request& r);
  void getWarehouseLicenses(http::ResponseWriter& w, http::Request& r);
  void updateWarehouseLicense(http::ResponseWriter& w, http::Request& r);
  void deleteWarehouseLicense(http::ResponseWriter& w, http::Request& r);

 private:
  app::Permits& permits_;
  app::Warehouses& warehouses_;
  app::Access& access_;
  app::Auth& auth_;
};

}  // namespace vd::api
