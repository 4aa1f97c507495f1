#pragma once

// Stored notifications and the notification websocket, uploaded documents.

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Auth;
class Files;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Files {
 public:
  Files(app::Files& files, app::Access& access, app::Auth& auth) : files_(files), access_(access), auth_(auth) {}
  void bind(Bindings& b);

  // ---- Stored notifications and the notification websocket

  // /api/notifications/user-notifications: the caller's notifications of the last 7 days.
  void getUserNotifications(http::ResponseWriter& w, http::Request& r);
  // PUT /api/notifications/notifications: {"Read": true, "ID": [...]} marks them read.
  void readNotification(http::ResponseWriter& w, http::Request& r);
  // POST /api/notifications/notifications/{id}: deletes one of the caller's notifications.
  void deleteNotification(http::ResponseWriter& w, http::Request& r);
  // /api/notifications/ws/notifications: the notification websocket.
  void wsNotifications(http::ResponseWriter& w, http::Request& r);

  // ---- Uploaded documents

  // GET /api/fendo/download/{fid}: the stored file as an attachment, under the
  // permission of its folder.
  void downloadFile(http::ResponseWriter& w, http::Request& r);
  // GET /api/fendo/federation/{federationID}/file-request/{fid}: relays a
  // document that a peer stored.
  void federationFileRequest(http::ResponseWriter& w, http::Request& r);
  // GET /api/federation/{federationID}/download/{fid}: a peer fetches one of our documents.
  void downloadFederationFile(http::ResponseWriter& w, http::Request& r);

 private:
  app::Files& files_;
  app::Access& access_;
  app::Auth& auth_;
};

}  // namespace vd::api
