#include "api/json_stream.hpp"

#include <algorithm>
#include <utility>

#include "app/caller.hpp"
#include "domain/config.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

StreamPlace& StreamPlace::operator=(StreamPlace&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    user_ = std::move(other.user_);
  }
  return *this;
}

void StreamPlace::release() {
  if (owner_ != nullptr) owner_->giveBack(user_);
  owner_ = nullptr;
}

StreamPlaces& StreamPlaces::process() {
  static StreamPlaces places([] {
    return Caps{domain::kDefaultMaxStreamedAnswersPerUser, domain::kDefaultMaxStreamedAnswers};
  });
  return places;
}

void StreamPlaces::readCapsFrom(std::function<Caps()> caps) {
  std::lock_guard lock(mu_);
  caps_ = std::move(caps);
}

StreamPlace StreamPlaces::take(std::string_view user_id) {
  std::function<Caps()> read_caps;
  {
    std::lock_guard lock(mu_);
    read_caps = caps_;
  }
  const Caps caps = read_caps();
  std::lock_guard lock(mu_);
  if (running_ >= std::max<std::int64_t>(caps.per_server, 1)) return {};
  if (!user_id.empty()) {
    auto [at, fresh] = by_user_.try_emplace(std::string(user_id), 0);
    if (at->second >= std::max<std::int64_t>(caps.per_user, 1)) return {};
    ++at->second;
  }
  ++running_;
  return StreamPlace(this, std::string(user_id));
}

void StreamPlaces::giveBack(const std::string& user) {
  std::lock_guard lock(mu_);
  --running_;
  if (user.empty()) return;
  if (auto at = by_user_.find(user); at != by_user_.end() && --at->second <= 0) by_user_.erase(at);
}

StreamPlace takeStreamPlace(http::ResponseWriter& w, std::string_view user_id) {
  StreamPlace place = StreamPlaces::process().take(user_id);
  if (!place) writeError(w, kServerBusy, 503);
  return place;
}

StreamPlace takeCallerStreamPlace(http::ResponseWriter& w, const http::Request& r) {
  std::string user_id;
  if (const auto& user = app::callerOf(r).user; user && user->has_value() && user->value()) {
    user_id = user->value()->ID;
  }
  return takeStreamPlace(w, user_id);
}

bool JsonStream::sendAhead() {
  if (!sending_) {
    // Nothing went out yet: without a place the answer is still whole.
    if (!place_) place_ = StreamPlaces::process().takeAny();
    if (!place_) {
      done_ = cut_ = true;
      buf_ = std::string();
      writeError(w_, kServerBusy, 503);
      return false;
    }
    w_.sendAsWritten();
    sending_ = true;
  }
  w_.write(buf_);
  buf_.clear();
  if (w_.clientGone()) done_ = cut_ = true;
  return !done_;
}

void JsonStream::finish() {
  if (done_) return;
  done_ = true;
  if (!any_) return writeJsonText(w_, std::string_view(empty_));
  buf_.append(tail_);
  buf_.push_back('\n');
  w_.write(buf_);
  buf_ = std::string();
}

void JsonStream::fail(std::string_view message, int status) {
  if (done_) return;
  done_ = true;
  buf_ = std::string();
  if (sending_) return w_.abort();
  writeError(w_, message, status);
}

void JsonStream::unencodable() {
  done_ = true;
  buf_ = std::string();
  // Before anything was sent the answer is what writeJSON gives a value
  // that cannot be encoded.
  if (!sending_) return writeUnencodable(w_);
  vdlog::plain::Println("Error encoding JSON: json: unsupported value");
  w_.abort();
}

}  // namespace vd::api
