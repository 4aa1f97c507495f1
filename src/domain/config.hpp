#pragma once

// The server configuration record (config/config.json) and one entry of the
// storage-node list (config/storage.json).
//
// Every setting is optional: unset when absent from the file or written as
// null, otherwise kept exactly as written (an empty text, 0 and false
// included). `SetDefaults` fills unset settings only. The JSON keys are the
// member names, except the appearance group's "header", "header_color" and
// "btn_color"; groups and settings are written in declared order.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/json/fields.hpp"

namespace vd::domain {

// Defaults of the peer-call settings below.
inline constexpr std::int64_t kDefaultPeerRequestTimeoutSeconds = 30;
inline constexpr std::int64_t kDefaultMaxPeerAnswerSizeMB = 32;
inline constexpr std::int64_t kDefaultMaxConcurrentPeerRelays = 16;
inline constexpr std::int64_t kDefaultPeerConnectTimeoutSeconds = 5;
// Default of the KPDC relay's overall deadline below; connecting may take at
// most kKpdcRelayConnectSeconds of it.
inline constexpr std::int64_t kDefaultKpdcRelayTimeoutSeconds = 30;
inline constexpr std::int64_t kKpdcRelayConnectSeconds = 5;
inline constexpr std::int64_t kDefaultMaxWebsockets = 2000;
inline constexpr std::int64_t kDefaultMaxWebsocketsPerSession = 16;
inline constexpr std::int64_t kDefaultMaxWebsocketsPerUser = 64;
// 0: as many as the process can hold, chosen at start (http::connectionsFor).
inline constexpr std::int64_t kDefaultMaxConnections = 0;
inline constexpr std::int64_t kDefaultMaxConnectionsPerAddress = 128;
inline constexpr std::int64_t kDefaultMaxBodyMemoryPerAddressMB = 16;
inline constexpr std::int64_t kDefaultMaxBodyMemoryPerUserMB = 32;
// The largest request body that a route needing no sign-in takes (the open
// routing call's; api/route_table.hpp holds each route's limit). The bodies
// of callers without an account are held in a pool of MaxConnections times
// this, which so many connections cannot fill.
inline constexpr std::int64_t kLargestOpenBodyBytes = 16 << 10;
inline constexpr std::int64_t kDefaultHeaderTimeoutSeconds = 5;
inline constexpr std::int64_t kDefaultMaxConcurrentPeerPulls = 16;
inline constexpr std::int64_t kDefaultMaxConcurrentRoutingCalls = 8;
inline constexpr std::int64_t kDefaultRoutingCallsPerMinute = 30;
inline constexpr std::int64_t kDefaultMaxServiceAnswerSizeMB = 8;
inline constexpr std::int64_t kDefaultMaxStreamedAnswersPerUser = 4;
inline constexpr std::int64_t kDefaultMaxStreamedAnswersPerPeer = 16;
inline constexpr std::int64_t kDefaultStreamedAnswersMemoryMB = 1024;
inline constexpr std::int64_t kDefaultPeerStreamedAnswersMemoryMB = 256;
inline constexpr std::int64_t kDefaultMaxPeerExportRows = 10000;
inline constexpr std::int64_t kDefaultMaxPeerExportSizeMB = 8;
inline constexpr std::int64_t kDefaultMaxConcurrentRequestsPerUser = 8;
inline constexpr std::int64_t kDefaultMaxConcurrentRequestsPerPeer = 16;
inline constexpr std::int64_t kDefaultMaxConcurrentPeerRequests = 32;
inline constexpr std::int64_t kDefaultSpooledAnswersDiskMB = 1024;

struct ServerSettings {
  std::optional<std::string> SiteURL;
  std::optional<std::string> Port;
  std::optional<std::string> SessionLengthInDays;  // a whole number of days, as text
  std::optional<std::string> TlsCertFile;
  std::optional<std::string> TlsKeyFile;
  // Calls to peer servers: the overall deadline of one call, the largest
  // answer body taken from a peer (after decompression), and how many file
  // relays through peers may run at once. A value below 1 counts as the default.
  std::optional<std::int64_t> PeerRequestTimeoutSeconds;
  std::optional<std::int64_t> MaxPeerAnswerSizeMB;
  std::optional<std::int64_t> MaxConcurrentPeerRelays;
  // Open connections at most; 0 or below: as many as the process can hold
  // (its open files and memory), chosen at start. At the limit a newcomer
  // takes the place of a connection of an address that holds more.
  std::optional<std::int64_t> MaxConnections;
  // Megabytes (of 1,048,576 bytes) of request bodies of signed-in callers
  // (users and peers) held at once; a request beyond it is refused with 503.
  std::optional<std::int64_t> MaxBodyMemoryMB;
  // The share of the bodies without an account (the routes that need no
  // sign-in, each taking a small body) that one client address (an IPv6
  // address by its /64) holds at once; a request beyond it is refused with 503.
  std::optional<std::int64_t> MaxBodyMemoryPerAddressMB;
  // The overall deadline of one KPDC look-up relayed for the front end. A
  // value below 1 counts as the default.
  std::optional<std::int64_t> KpdcRelayTimeoutSeconds;
  // Notification websockets open at most, in all, per session (or API
  // token) and per user (all its sessions and tokens together); a handshake
  // beyond them is refused (503, 429, 429). Below 1 counts as the default.
  std::optional<std::int64_t> MaxWebsockets;
  std::optional<std::int64_t> MaxWebsocketsPerSession;
  std::optional<std::int64_t> MaxWebsocketsPerUser;
  // How long connecting to a peer may take (within PeerRequestTimeoutSeconds).
  // A value below 1 counts as the default.
  std::optional<std::int64_t> PeerConnectTimeoutSeconds;
  // Open connections from one client address at most; one more is closed at once.
  std::optional<std::int64_t> MaxConnectionsPerAddress;
  // Time a client has to send a request's headers once it began (or, for a
  // new connection, once it connected), and a caller without an account its
  // small body after them; less as the open connections near MaxConnections.
  std::optional<std::int64_t> HeaderTimeoutSeconds;
  // Reads that pull from peers waiting for them at once; a further read
  // answers from what earlier pulls stored, or 503 "Server busy" where it
  // has nothing stored.
  std::optional<std::int64_t> MaxConcurrentPeerPulls;
  // Routing calls (both routing routes) waiting for the routing service at
  // once, beyond which one answers 503 "Server busy"; and the calls of the
  // open routing route one client address may make per minute (429 beyond).
  std::optional<std::int64_t> MaxConcurrentRoutingCalls;
  std::optional<std::int64_t> RoutingCallsPerMinute;
  // Megabytes of one answer of the routing, tile and KPDC services taken at
  // most, counted after decompression; a longer answer fails the call.
  std::optional<std::int64_t> MaxServiceAnswerSizeMB;
  // Answers made in pieces as their readers take them (reports, long lists,
  // the peers' map data), from their first piece to their end: at once per
  // user and per peer (its federation token), and the megabytes they hold between pieces,
  // the users' and the peers' shares apart. One more answers 503 "Server
  // busy". A value below 1 counts as the default.
  std::optional<std::int64_t> MaxStreamedAnswersPerUser;
  std::optional<std::int64_t> MaxStreamedAnswersPerPeer;
  std::optional<std::int64_t> StreamedAnswersMemoryMB;
  std::optional<std::int64_t> PeerStreamedAnswersMemoryMB;
  // Rows of one map-data answer to a peer, beyond which the answer stops at a
  // cursor time and the peer's next pull goes on from there (the rows of one
  // cursor time are never split, so one second's rows may exceed it).
  std::optional<std::int64_t> MaxPeerExportRows;
  // Megabytes of one map-data answer to a peer, beyond which it stops the
  // same way; well inside what a peer takes (MaxPeerAnswerSizeMB).
  std::optional<std::int64_t> MaxPeerExportSizeMB;
  // Requests of one caller being prepared at once (from its admission to the
  // end of its handler, or of a long answer's first piece): of one user, all
  // its sessions and tokens together (and of one client address on the
  // routes that need no sign-in), and of one peer, by its federation token
  // from any address; and of all peers together. As many more wait a second
  // for one of them to end; beyond, 503 "Server busy" for that caller only.
  // A caller beyond its share borrows a turn while nobody else waits and at
  // least half the handler threads and database connections are free.
  std::optional<std::int64_t> MaxConcurrentRequestsPerUser;
  std::optional<std::int64_t> MaxConcurrentRequestsPerPeer;
  std::optional<std::int64_t> MaxConcurrentPeerRequests;
  // The share of MaxBodyMemoryMB that one signed-in caller holds at once: a
  // user over all its sessions and tokens, a peer by its federation token
  // (503 beyond, for that caller only). Above two of the largest bodies a
  // route takes (11 MB each), so that two uploads fit beside ordinary writes.
  std::optional<std::int64_t> MaxBodyMemoryPerUserMB;
  // Megabytes of disk that answers relayed whole (a peer's document, a
  // waybill) hold at once in the files folder while their readers take
  // them; one caller holds an eighth of it. One more answers 503 "Server
  // busy". A value below 1 counts as the default.
  std::optional<std::int64_t> SpooledAnswersDiskMB;
  // The reverse proxies in front of the server, as addresses or CIDR blocks
  // ("10.0.0.0/8", "2001:db8::/32"). For a request whose connection comes
  // from one of them, the client is the rightmost address of X-Forwarded-For
  // that is not one of them; from any other address the header is ignored.
  std::optional<std::vector<std::string>> TrustedProxies;

  void SetDefaults();

  static constexpr auto fields() {
    return vd::json::FieldList{
        vd::json::field("SiteURL", &ServerSettings::SiteURL),
        vd::json::field("Port", &ServerSettings::Port),
        vd::json::field("SessionLengthInDays", &ServerSettings::SessionLengthInDays),
        vd::json::field("TlsCertFile", &ServerSettings::TlsCertFile),
        vd::json::field("TlsKeyFile", &ServerSettings::TlsKeyFile),
        vd::json::field("PeerRequestTimeoutSeconds", &ServerSettings::PeerRequestTimeoutSeconds),
        vd::json::field("MaxPeerAnswerSizeMB", &ServerSettings::MaxPeerAnswerSizeMB),
        vd::json::field("MaxConcurrentPeerRelays", &ServerSettings::MaxConcurrentPeerRelays),
        vd::json::field("MaxConnections", &ServerSettings::MaxConnections),
        vd::json::field("MaxBodyMemoryMB", &ServerSettings::MaxBodyMemoryMB),
        vd::json::field("MaxBodyMemoryPerAddressMB", &ServerSettings::MaxBodyMemoryPerAddressMB),
        vd::json::field("KpdcRelayTimeoutSeconds", &ServerSettings::KpdcRelayTimeoutSeconds),
        vd::json::field("MaxWebsockets", &ServerSettings::MaxWebsockets),
        vd::json::field("MaxWebsocketsPerSession", &ServerSettings::MaxWebsocketsPerSession),
        vd::json::field("MaxWebsocketsPerUser", &ServerSettings::MaxWebsocketsPerUser),
        vd::json::field("PeerConnectTimeoutSeconds", &ServerSettings::PeerConnectTimeoutSeconds),
        vd::json::field("MaxConnectionsPerAddress", &ServerSettings::MaxConnectionsPerAddress),
        vd::json::field("HeaderTimeoutSeconds", &ServerSettings::HeaderTimeoutSeconds),
        vd::json::field("MaxConcurrentPeerPulls", &ServerSettings::MaxConcurrentPeerPulls),
        vd::json::field("MaxConcurrentRoutingCalls", &ServerSettings::MaxConcurrentRoutingCalls),
        vd::json::field("RoutingCallsPerMinute", &ServerSettings::RoutingCallsPerMinute),
        vd::json::field("MaxServiceAnswerSizeMB", &ServerSettings::MaxServiceAnswerSizeMB),
        vd::json::field("MaxStreamedAnswersPerUser", &ServerSettings::MaxStreamedAnswersPerUser),
        vd::json::field("MaxStreamedAnswersPerPeer", &ServerSettings::MaxStreamedAnswersPerPeer),
        vd::json::field("StreamedAnswersMemoryMB", &ServerSettings::StreamedAnswersMemoryMB),
        vd::json::field("PeerStreamedAnswersMemoryMB", &ServerSettings::PeerStreamedAnswersMemoryMB),
        vd::json::field("MaxPeerExportRows", &ServerSettings::MaxPeerExportRows),
        vd::json::field("MaxPeerExportSizeMB", &ServerSettings::MaxPeerExportSizeMB),
        vd::json::field("MaxConcurrentRequestsPerUser", &ServerSettings::MaxConcurrentRequestsPerUser),
        vd::json::field("MaxConcurrentRequestsPerPeer", &ServerSettings::MaxConcurrentRequestsPerPeer),
        vd::json::field("MaxConcurrentPeerRequests", &ServerSettings::MaxConcurrentPeerRequests),
        vd::json::field("MaxBodyMemoryPerUserMB", &ServerSettings::MaxBodyMemoryPerUserMB),
        vd::json::field("SpooledAnswersDiskMB", &ServerSettings::SpooledAnswersDiskMB),
        vd::json::field("TrustedProxies", &ServerSettings::TrustedProxies),
    };
  }
};

struct EmailSettings {
  std::optional<std::string> SMTPUsername;
  std::optional<std::string> SMTPPassword;
  std::optional<std::string> SMTPServer;
  std::optional<std::string> SMTPPort;
  std::optional<std::string> ConnectionSecurity;
  std::optional<bool> EnableSMTPAuth;

  void SetDefaults();

  static constexpr auto fields() {
    return vd::json::FieldList{
        vd::json::field("SMTPUsername", &EmailSettings::SMTPUsername),
        vd::json::field("SMTPPassword", &EmailSettings::SMTPPassword),
        vd::json::field("SMTPServer", &EmailSettings::SMTPServer),
        vd::json::field("SMTPPort", &EmailSettings::SMTPPort),
        vd::json::field("ConnectionSecurity", &EmailSettings::ConnectionSecurity),
        vd::json::field("EnableSMTPAuth", &EmailSettings::EnableSMTPAuth),
    };
  }
};

struct PasswordSettings {
  std::optional<std::int64_t> PasswordMinLength;
  std::optional<bool> UpperLowerCharacters;
  std::optional<bool> NumericCharacters;
  std::optional<bool> SpecialCharacters;

  void SetDefaults();

  static constexpr auto fields() {
    return vd::json::FieldList{
        vd::json::field("PasswordMinLength", &PasswordSettings::PasswordMinLength),
        vd::json::field("UpperLowerCharacters", &PasswordSettings::UpperLowerCharacters),
        vd::json::field("NumericCharacters", &PasswordSettings::NumericCharacters),
        vd::json::field("SpecialCharacters", &PasswordSettings::SpecialCharacters),
    };
  }
};

struct AppearanceSettings {
  std::optional<std::string> HeaderTitle;
  std::optional<std::string> HeaderColor;
  std::optional<std::string> ButtonColor;

  void SetDefaults();

  static constexpr auto fields() {
    return vd::json::FieldList{
        vd::json::field("header", &AppearanceSettings::HeaderTitle),
        vd::json::field("header_color", &AppearanceSettings::HeaderColor),
        vd::json::field("btn_color", &AppearanceSettings::ButtonColor),
    };
  }
};

struct SqlSettings {
  std::optional<std::string> DataSource;  // user:password@tcp(host:port)/database
  std::optional<std::string> DriverName;

  void SetDefaults();

  static constexpr auto fields() {
    return vd::json::FieldList{
        vd::json::field("DataSource", &SqlSettings::DataSource),
        vd::json::field("DriverName", &SqlSettings::DriverName),
    };
  }
};

struct FileSettings {
  std::optional<std::string> Directory;
  std::optional<std::string> BrandDir;

  void SetDefaults();

  static constexpr auto fields() {
    return vd::json::FieldList{
        vd::json::field("Directory", &FileSettings::Directory),
        vd::json::field("BrandDir", &FileSettings::BrandDir),
    };
  }
};

struct OfficeSettings {
  std::optional<bool> Enable;
  std::optional<std::string> Callbacks;
  std::optional<std::string> Host;
  std::optional<std::string> Secret;

  void SetDefaults();

  static constexpr auto fields() {
    return vd::json::FieldList{
        vd::json::field("Enable", &OfficeSettings::Enable),
        vd::json::field("Callbacks", &OfficeSettings::Callbacks),
        vd::json::field("Host", &OfficeSettings::Host),
        vd::json::field("Secret", &OfficeSettings::Secret),
    };
  }
};

struct RedisSettings {
  std::optional<std::string> Address;  // host:port
  std::optional<std::string> Password;

  void SetDefaults();

  static constexpr auto fields() {
    return vd::json::FieldList{
        vd::json::field("Address", &RedisSettings::Address),
        vd::json::field("Password", &RedisSettings::Password),
    };
  }
};

struct S3Settings {
  std::optional<std::string> Endpoint;
  std::optional<std::string> AccessKeyID;
  std::optional<std::string> SecretAccessKey;
  std::optional<bool> SSL;
  std::optional<std::string> Bucket;

  void SetDefaults();

  static constexpr auto fields() {
    return vd::json::FieldList{
        vd::json::field("Endpoint", &S3Settings::Endpoint),
        vd::json::field("AccessKeyID", &S3Settings::AccessKeyID),
        vd::json::field("SecretAccessKey", &S3Settings::SecretAccessKey),
        vd::json::field("SSL", &S3Settings::SSL),
        vd::json::field("Bucket", &S3Settings::Bucket),
    };
  }
};

// The groups are named like their types; inside this record the member names
// win, so the types are spelt with their namespace here.
struct ServerConfig {
  ::vd::domain::ServerSettings ServerSettings;
  ::vd::domain::EmailSettings EmailSettings;
  ::vd::domain::PasswordSettings PasswordSettings;
  ::vd::domain::AppearanceSettings AppearanceSettings;
  ::vd::domain::SqlSettings SqlSettings;
  ::vd::domain::FileSettings FileSettings;
  ::vd::domain::OfficeSettings OfficeSettings;
  ::vd::domain::RedisSettings RedisSettings;
  ::vd::domain::S3Settings S3Settings;

  // Fills every unset setting of all nine groups through each group's own SetDefaults.
  void SetDefaults();

  static constexpr auto fields() {
    return vd::json::FieldList{
        vd::json::field("ServerSettings", &ServerConfig::ServerSettings),
        vd::json::field("EmailSettings", &ServerConfig::EmailSettings),
        vd::json::field("PasswordSettings", &ServerConfig::PasswordSettings),
        vd::json::field("AppearanceSettings", &ServerConfig::AppearanceSettings),
        vd::json::field("SqlSettings", &ServerConfig::SqlSettings),
        vd::json::field("FileSettings", &ServerConfig::FileSettings),
        vd::json::field("OfficeSettings", &ServerConfig::OfficeSettings),
        vd::json::field("RedisSettings", &ServerConfig::RedisSettings),
        vd::json::field("S3Settings", &ServerConfig::S3Settings),
    };
  }
};

// One entry of config/storage.json: a local folder or an S3 bucket.
struct StorageNode {
  std::string ID;
  std::string Type;  // "local" or "s3"
  std::string Directory;
  std::string Endpoint;
  std::string AccessKeyID;
  std::string SecretAccessKey;
  bool SSL = false;
  std::string Bucket;

  static constexpr auto fields() {
    return vd::json::FieldList{
        vd::json::field("ID", &StorageNode::ID),
        vd::json::field("Type", &StorageNode::Type),
        vd::json::field("Directory", &StorageNode::Directory),
        vd::json::field("Endpoint", &StorageNode::Endpoint),
        vd::json::field("AccessKeyID", &StorageNode::AccessKeyID),
        vd::json::field("SecretAccessKey", &StorageNode::SecretAccessKey),
        vd::json::field("SSL", &StorageNode::SSL),
        vd::json::field("Bucket", &StorageNode::Bucket),
    };
  }
};

// ---- defaults ----------------------------------------------------------
// Kept in the header so that every library using the record has them.

namespace detail_config {

template <class T, class V>
inline void setDefault(std::optional<T>& setting, V&& value) {
  if (!setting.has_value()) setting = std::forward<V>(value);
}

}  // namespace detail_config

inline void ServerSettings::SetDefaults() {
  detail_config::setDefault(SiteURL, "http://localhost");
  detail_config::setDefault(Port, "3000");
  detail_config::setDefault(SessionLengthInDays, "30");
  detail_config::setDefault(TlsCertFile, "");
  detail_config::setDefault(TlsKeyFile, "");
  detail_config::setDefault(PeerRequestTimeoutSeconds, kDefaultPeerRequestTimeoutSeconds);
  detail_config::setDefault(MaxPeerAnswerSizeMB, kDefaultMaxPeerAnswerSizeMB);
  detail_config::setDefault(MaxConcurrentPeerRelays, kDefaultMaxConcurrentPeerRelays);
  detail_config::setDefault(MaxConnections, kDefaultMaxConnections);
  detail_config::setDefault(MaxBodyMemoryMB, 128);
  detail_config::setDefault(MaxBodyMemoryPerAddressMB, kDefaultMaxBodyMemoryPerAddressMB);
  detail_config::setDefault(KpdcRelayTimeoutSeconds, kDefaultKpdcRelayTimeoutSeconds);
  detail_config::setDefault(MaxWebsockets, kDefaultMaxWebsockets);
  detail_config::setDefault(MaxWebsocketsPerSession, kDefaultMaxWebsocketsPerSession);
  detail_config::setDefault(MaxWebsocketsPerUser, kDefaultMaxWebsocketsPerUser);
  detail_config::setDefault(PeerConnectTimeoutSeconds, kDefaultPeerConnectTimeoutSeconds);
  detail_config::setDefault(MaxConnectionsPerAddress, kDefaultMaxConnectionsPerAddress);
  detail_config::setDefault(HeaderTimeoutSeconds, kDefaultHeaderTimeoutSeconds);
  detail_config::setDefault(MaxConcurrentPeerPulls, kDefaultMaxConcurrentPeerPulls);
  detail_config::setDefault(MaxConcurrentRoutingCalls, kDefaultMaxConcurrentRoutingCalls);
  detail_config::setDefault(RoutingCallsPerMinute, kDefaultRoutingCallsPerMinute);
  detail_config::setDefault(MaxServiceAnswerSizeMB, kDefaultMaxServiceAnswerSizeMB);
  detail_config::setDefault(MaxStreamedAnswersPerUser, kDefaultMaxStreamedAnswersPerUser);
  detail_config::setDefault(MaxStreamedAnswersPerPeer, kDefaultMaxStreamedAnswersPerPeer);
  detail_config::setDefault(StreamedAnswersMemoryMB, kDefaultStreamedAnswersMemoryMB);
  detail_config::setDefault(PeerStreamedAnswersMemoryMB, kDefaultPeerStreamedAnswersMemoryMB);
  detail_config::setDefault(MaxPeerExportRows, kDefaultMaxPeerExportRows);
  detail_config::setDefault(MaxPeerExportSizeMB, kDefaultMaxPeerExportSizeMB);
  detail_config::setDefault(MaxConcurrentRequestsPerUser, kDefaultMaxConcurrentRequestsPerUser);
  detail_config::setDefault(MaxConcurrentRequestsPerPeer, kDefaultMaxConcurrentRequestsPerPeer);
  detail_config::setDefault(MaxConcurrentPeerRequests, kDefaultMaxConcurrentPeerRequests);
  detail_config::setDefault(MaxBodyMemoryPerUserMB, kDefaultMaxBodyMemoryPerUserMB);
  detail_config::setDefault(SpooledAnswersDiskMB, kDefaultSpooledAnswersDiskMB);
  detail_config::setDefault(TrustedProxies, std::vector<std::string>{});
}

inline void EmailSettings::SetDefaults() {
  detail_config::setDefault(SMTPUsername, "");
  detail_config::setDefault(SMTPPassword, "");
  detail_config::setDefault(SMTPServer, "");
  detail_config::setDefault(SMTPPort, "");
  detail_config::setDefault(ConnectionSecurity, "TLS");
  detail_config::setDefault(EnableSMTPAuth, true);
}

inline void PasswordSettings::SetDefaults() {
  detail_config::setDefault(PasswordMinLength, 8);
  detail_config::setDefault(UpperLowerCharacters, true);
  detail_config::setDefault(NumericCharacters, true);
  detail_config::setDefault(SpecialCharacters, true);
}

inline void AppearanceSettings::SetDefaults() {
  detail_config::setDefault(HeaderTitle, "Verdane");
  detail_config::setDefault(HeaderColor, "#212121");
  detail_config::setDefault(ButtonColor, "#7E57C2");
}

// The shipped database and Redis passwords are only the starting values
// written into a new configuration file; an installation replaces them.
inline void SqlSettings::SetDefaults() {
  detail_config::setDefault(DataSource, "admin:trumbeak@tcp(127.0.0.1:3306)/fendo3");
  detail_config::setDefault(DriverName, "mysql");
}

inline void FileSettings::SetDefaults() {
  detail_config::setDefault(Directory, "data/");
  detail_config::setDefault(BrandDir, "data/brand/");
}

inline void OfficeSettings::SetDefaults() {
  detail_config::setDefault(Enable, false);
  detail_config::setDefault(Callbacks, "http://localhost:3000");
  detail_config::setDefault(Host, "http://localhost:8080");
  detail_config::setDefault(Secret, "");
}

inline void RedisSettings::SetDefaults() {
  detail_config::setDefault(Address, "localhost:6379");
  detail_config::setDefault(Password, "trumbeak");
}

inline void S3Settings::SetDefaults() {
  detail_config::setDefault(Endpoint, "");
  detail_config::setDefault(AccessKeyID, "");
  detail_config::setDefault(SecretAccessKey, "");
  detail_config::setDefault(SSL, true);
  detail_config::setDefault(Bucket, "");
}

inline void ServerConfig::SetDefaults() {
  ServerSettings.SetDefaults();
  EmailSettings.SetDefaults();
  PasswordSettings.SetDefaults();
  AppearanceSettings.SetDefaults();
  SqlSettings.SetDefaults();
  FileSettings.SetDefaults();
  OfficeSettings.SetDefaults();
  RedisSettings.SetDefaults();
  S3Settings.SetDefaults();
}

}  // namespace vd::domain
