#pragma once

// The KPDC token pair, the KPDC look-ups relayed for the front end, and the
// contract matrix a peer asks this server for.

#include <string_view>

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Kpdc;
enum class KpdcCall;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Kpdc {
 public:
  Kpdc(app::Kpdc& kpdc, app::Access& access) : kpdc_(kpdc), access_(access) {}
  void bind(Bindings& b);

  // The KPDC token pair (api/kpdc.cpp): log-in with the KPDC user name and
  // password (the first pair, or a replacement) and the masked token's status.
  void createKpdcToken(http::ResponseWriter& w, http::Request& r);
  void validateKpdcToken(http::ResponseWriter& w, http::Request& r);
  void getKpdcToken(http::ResponseWriter& w, http::Request& r);

  // The KPDC look-ups relayed for the front end (api/kpdc.cpp): each checks its
  // permission and ends in makeAPIRequest.
  void getKpdcClients(http::ResponseWriter& w, http::Request& r);
  void getKpdcClientDetails(http::ResponseWriter& w, http::Request& r);
  void getKpdcSupplyAddresses(http::ResponseWriter& w, http::Request& r);
  void getKpdcClientTransports(http::ResponseWriter& w, http::Request& r);
  void getKpdcSortiments(http::ResponseWriter& w, http::Request& r);

  // POST /api/federation/matrix (api/kpdc.cpp): a peer asks for the contract
  // matrix of a cargo, looked up with this server's KPDC access.
  void getFederationMatrix(http::ResponseWriter& w, http::Request& r);

 private:
  // Asks the service for the look-up `call` (`value` as its one path segment)
  // with the stored token and answers its body byte for byte, status 200 and
  // "application/json", whatever the service's status. Nothing of `r` is
  // forwarded.
  void makeAPIRequest(http::ResponseWriter& w, http::Request& r, app::KpdcCall call, std::string_view value = {});

  app::Kpdc& kpdc_;
  app::Access& access_;
};

}  // namespace vd::api
