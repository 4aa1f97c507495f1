#pragma once

// Company forms, banks and the payment methods of sources. Updates take the
// row from the body, not the path.

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Classifiers;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Classifiers {
 public:
  Classifiers(app::Classifiers& classifiers, app::Access& access) : classifiers_(classifiers), access_(access) {}
  void bind(Bindings& b);

  void createCompanyForm(http::ResponseWriter& w, http::Request& r);
  void getCompanyForms(http::ResponseWriter& w, http::Request& r);
  void getFederationCompanyForms(http::ResponseWriter& w, http::Request& r);
  void deleteCompanyForm(http::ResponseWriter& w, http::Request& r);
  void updateCompanyForm(http::ResponseWriter& w, http::Request& r);
  void getBanks(http::ResponseWriter& w, http::Request& r);
  void getFederationBanks(http::ResponseWriter& w, http::Request& r);
  void addBank(http::ResponseWriter& w, http::Request& r);
  void deleteBank(http::ResponseWriter& w, http::Request& r);
  void updateBank(http::ResponseWriter& w, http::Request& r);
  void createPaymentMethod(http::ResponseWriter& w, http::Request& r);
  // Needs a session only.
  void getPaymentMethod(http::ResponseWriter& w, http::Request& r);
  void deletePaymentMethod(http::ResponseWriter& w, http::Request& r);
  void updatePaymentMethod(http::ResponseWriter& w, http::Request& r);

 private:
  app::Classifiers& classifiers_;
  app::Access& access_;
};

}  // namespace vd::api
