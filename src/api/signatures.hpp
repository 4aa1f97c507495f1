#pragma once

// Users' signatures. A user who is not a system_admin reaches only the
// signatures he owns.

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Auth;
class Signatures;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Signatures {
 public:
  Signatures(app::Signatures& signatures, app::Access& access, app::Auth& auth)
      : signatures_(signatures), access_(access), auth_(auth) {}
  void bind(Bindings& b);

  void getSignatures(http::ResponseWriter& w, http::Request& r);
  // Multipart form: file part "file" (optional), "owner_id" (an admin's only).
  void createSignatures(http::ResponseWriter& w, http::Request& r);
  // Multipart form: "id", "owner_id", "created_at", "updated_at", "deleted_at",
  // file part "file" (optional). A new file is stored first, then the row
  // names it, then the previous file goes: no failure leaves the signature
  // naming a removed file.
  void updateSignature(http::ResponseWriter& w, http::Request& r);
  // JSON body: a signature, of which the id is used.
  void deleteSignature(http::ResponseWriter& w, http::Request& r);
  // The image of the user's signature, served as a static file.
  void getSignatureByUserID(http::ResponseWriter& w, http::Request& r);

 private:
  app::Signatures& signatures_;
  app::Access& access_;
  app::Auth& auth_;
};

}  // namespace vd::api
