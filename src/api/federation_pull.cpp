// The fan-out to peers and the pull that stores their answers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.hpp"
#include "app/app.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

// Asks the peers for one endpoint's data and hands each answer to a store callback chosen by the
// caller. The plain getters pass straight through to the application object; pullFromPeers builds
// on the getter that takes a cursor prefix. Each answer is decoded, checked for its owner if
// asked, stored, and only then may its cursor be kept. An error before the loop fails the whole
// pull, while an error on one answer is recorded in that answer's outcome and the others go on.
std::expected<std::vector<API::FederationResponse>, API::PullError> API::GetFederationData(std::string_view endpoint) {
  return app.GetFederationData(endpoint);
}

std::expected<std::vector<API::FederationResponse>, API::PullError> API::GetFederationData(
    std::string_view endpoint, std::string_view cursor_prefix, WhenBusy when_busy) {
  return app.GetFederationData(endpoint, cursor_prefix, when_busy);
}

std::expected<std::vector<API::FederationResponse>, API::PullError> API::GetFederationServerData(
    std::string_view endpoint) {
  return app.GetFederationServerData(endpoint);
}

// Runs the full pull with a default PullOptions, so that type's defaults decide whether owners are
// checked and cursors kept.
std::expected<std::vector<API::PullOutcome>, API::PullError> API::pullFromPeers(std::string_view endpoint,
                                                                                const AnswerStore& store) {
  return pullFromPeers(endpoint, store, PullOptions{});
}

std::expected<std::vector<API::PullOutcome>, API::PullError> API::pullFromPeers(std::string_view endpoint,
                                                                                const AnswerStore& store,
                                                                                const PullOptions& options) {
  // Who this server is and which federation id each peer registered under;
  // without them no answer can be checked, so nothing is pulled.
  app::AnswerOwners owners;
  if (options.check_owner) {
    auto read = app.ReadAnswerOwners();
    if (!read) return std::unexpected(PullError{read.error()});
    owners = std::move(*read);
  }
  // With check_owner off nothing was read into owners, so the store callback gets this id at its
  // default value.
  const std::string& own_id = owners.own_id;

  auto answers = GetFederationData(endpoint, options.cursor_prefix, options.when_busy);
  if (!answers) return std::unexpected(answers.error());

  std::vector<PullOutcome> outcomes;
  outcomes.reserve(answers->size());
  for (const auto& response : *answers) {
    // The outcome is added before any step can fail, so outcomes match the answers in number and
    // order. If the second of three answers is unreadable, three outcomes still come back, the
    // second with its error set.
    PullOutcome& out = outcomes.emplace_back();
    out.Server = response.Server;
    if (auto decoded = json::decode(response.Response, out.Envelope); !decoded) {
      out.error = decoded.error();
      vdlog::plain::Printf("[federation] answer of server_id=%s endpoint=%s cannot be read: %v", response.Server.ID,
                           response.Endpoint, out.error);
      continue;
    }
    const std::string& claimed = out.Envelope.FederationID;
    if (options.check_owner) {
      // An empty text means no objection. Otherwise the text becomes the outcome's error and the
      // answer never reaches the store.
      const std::string why = owners.problem(response.Server.ID, claimed);
      if (!why.empty()) {
        out.state = PullOutcome::State::Skipped;
        out.error = why;
        vdlog::plain::Printf("[federation] answer skipped: server_id=%s endpoint=%s federation_id=%q: %s",
                             response.Server.ID, response.Endpoint, claimed, why);
        continue;
      }
    }
    if (auto stored = store(PeerAnswer{response, out.Envelope, own_id}); !stored) {
      out.error = stored.error();
      vdlog::plain::Printf("[federation] storing the answer of server_id=%s endpoint=%s failed: %v",
                           response.Server.ID, response.Endpoint, out.error);
      continue;
    }
    out.state = PullOutcome::State::Stored;
    // Reached only after a successful store: a cursor kept for an answer that failed to store
    // could make the next pull pass over its data.
    if (!options.keep_cursor) continue;
    app.StorePullCursor(response, out.Envelope, options.done_label, options.cursor_prefix);
  }
  return outcomes;
}

}  // namespace vd::api
