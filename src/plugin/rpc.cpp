/*
 * Carries numbered requests and answers over a byte stream and holds both ends of that exchange.
 * ServeStream reads requests in a loop and gives each to a thread that looks up the method, runs
 * it and writes an answer with the same seq. On the other end, Call files a Pending under a fresh
 * seq, writes the request and sleeps on cv_, while readLoop, on its own thread, matches answers to
 * Pending entries and wakes the callers. mu_ guards pending_, seq_ and shut_; write_mu_ keeps
 * request frames whole. The base64 functions stand apart.
 */
#include "plugin/rpc.hpp"

#include <vector>

namespace vd::plugin {

namespace detail_rpc {

// 64 MiB, or 67108864 bytes. readMessage still accepts a body of exactly this length.
constexpr std::size_t kMaxMessage = 64u << 20;

const json::Value* member(const json::Value& v, std::string_view key) { return v.find(key); }

// A missing member and one that is not a string both give "", so callers need no separate check
// for either.
std::string textOf(const json::Value* v) {
  if (v == nullptr || v->asString() == nullptr) return "";
  return *v->asString();
}

}  // namespace detail_rpc

Result<void> writeMessage(Stream& s, const json::Value& v) {
  auto text = json::write(v, json::WriteOptions{0, false});
  if (!text) return std::unexpected("rpc: value cannot be encoded");
  // The length goes out high byte first: a text of 300 bytes (0x12C) gets the header 0, 0, 1, 44.
  // Header and text are sent in a single write.
  std::string frame(4, '\0');
  auto n = static_cast<std::uint32_t>(text->size());
  frame[0] = static_cast<char>(n >> 24);
  frame[1] = static_cast<char>(n >> 16);
  frame[2] = static_cast<char>(n >> 8);
  frame[3] = static_cast<char>(n);
  frame += *text;
  return s.write(frame);
}

Result<json::Value> readMessage(Stream& s) {
  char head[4];
  std::size_t got = 0;
  // One read may bring fewer than 4 bytes, so the header is gathered piece by piece.
  while (got < 4) {
    auto n = s.read(std::span<char>(head + got, 4 - got));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected("EOF");
    got += *n;
  }
  // Going through unsigned char keeps a byte such as 0xFF at 255; as a signed char it would widen
  // to a negative number and overwrite the higher bytes of len.
  auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(head[i])); };
  std::uint32_t len = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
  // The check must come before the body is allocated, since len is whatever the other side sent.
  if (len > detail_rpc::kMaxMessage) return std::unexpected("rpc: message too large");
  std::string body(len, '\0');
  if (auto r = s.readFull(body); !r) return std::unexpected(r.error());
  auto v = json::parse(body);
  if (!v) return std::unexpected("rpc: " + v.error());
  return v;
}

std::string base64Encode(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of 3 bytes becomes 4 characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than 2 bytes.
  for (; i + 2 < data.size(); i += 3) {
    std::uint32_t v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                      static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left, and the missing ones count as zero bits. "Hi" gives v = 0x486900,
  // so the indexes are 18, 6 and 36, and the result is "SGk=".
  if (i < data.size()) {
    std::uint32_t v = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> base64Decode(std::string_view text) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::unexpected("illegal base64 data");
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + static_cast<std::size_t>(k)];
      // Padding is accepted only as the third or fourth character of the last group.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Once a '=' was seen, only another '=' may follow, so "SG=k" is refused.
      if (pad > 0) return std::unexpected("illegal base64 data");
      v[k] = val(c);
      if (v[k] < 0) return std::unexpected("illegal base64 data");
    }
    std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                      (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out += static_cast<char>(n >> 16);
    // Each '=' takes away one output byte: "SGk=" has pad 1 and yields the two bytes of "Hi".
    if (pad < 2) out += static_cast<char>((n >> 8) & 255);
    if (pad < 1) out += static_cast<char>(n & 255);
  }
  return out;
}

// ---- server -----------------------------------------------------------------

void RpcServer::Register(const std::string& name, std::map<std::string, RpcMethod> methods) {
  // A method registered again under the same full name replaces the earlier one. The map has no
  // lock and is read by the call threads, so registration has to be finished before ServeStream
  // runs.
  for (auto& [m, f] : methods) methods_[name + "." + m] = std::move(f);
}

void RpcServer::ServeStream(const std::shared_ptr<Stream>& stream) {
  // Shared by the call threads of this stream, so that two answers never mix their frames.
  auto write_mu = std::make_shared<std::mutex>();
  std::vector<std::thread> calls;
  for (;;) {
    auto msg = readMessage(*stream);
    if (!msg) break;
    json::Value req = std::move(*msg);
    calls.emplace_back([this, stream, write_mu, req = std::move(req)] {
      std::string method = detail_rpc::textOf(detail_rpc::member(req, "method"));
      const json::Value* seq = detail_rpc::member(req, "seq");
      const json::Value* arg = detail_rpc::member(req, "body");
      json::Object answer;
      answer.emplace_back("seq", seq ? *seq : json::Value(0));
      // find leaves the map unchanged, which lets several call threads look up methods at once;
      // operator[] could insert an entry.
      auto it = methods_.find(method);
      if (it == methods_.end()) {
        answer.emplace_back("error", "rpc: can't find method " + method);
      } else {
        auto r = it->second(arg ? *arg : json::Value());
        if (r) {
          answer.emplace_back("body", std::move(*r));
        } else {
          answer.emplace_back("error", r.error());
        }
      }
      // Taken only after the method has run, so methods work in parallel and answers may leave in
      // a different order than the requests came. The seq pairs them up again.
      std::lock_guard lk(*write_mu);
      (void)writeMessage(*stream, json::Value(std::move(answer)));
    });
  }
  // Joining comes before the close so that running calls can still send their answers, and because
  // their threads use this object.
  for (auto& t : calls) t.join();
  stream->close();
}

// ---- client -----------------------------------------------------------------

RpcClient::RpcClient(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {
  // Started in the constructor body, when the mutexes and the map that readLoop uses already
  // exist.
  reader_ = std::thread([this] { readLoop(); });
}

// Close goes first because the reader leaves its loop only when readMessage fails; joining before
// that could wait forever.
RpcClient::~RpcClient() {
  Close();
  if (reader_.joinable()) reader_.join();
}

void RpcClient::Close() {
  stream_->close();
  stream_->cancel();
  failAll();
}

// Runs from Close and again when readLoop ends; the second run finds pending_ empty. Setting shut_
// under the same lock that Call registers under means a call is either failed here or refused
// there.
void RpcClient::failAll() {
  {
    std::lock_guard lk(mu_);
    shut_ = true;
    for (auto& [seq, p] : pending_) {
      if (!p->done) {
        p->done = true;
        p->result = std::unexpected("connection is shut down");
      }
    }
    pending_.clear();
  }
  cv_.notify_all();
}

void RpcClient::readLoop() {
  for (;;) {
    // Read without holding mu_, so new calls can register while the reader waits for data.
    auto msg = readMessage(*stream_);
    if (!msg) break;
    const json::Value* seqv = msg->find("seq");
    if (seqv == nullptr || seqv->asInt() == nullptr) continue;
    auto seq = static_cast<std::uint64_t>(*seqv->asInt());
    std::lock_guard lk(mu_);
    auto it = pending_.find(seq);
    // Nobody waits for this seq, for example because its entry was already answered or removed
    // after a failed write.
    if (it == pending_.end()) continue;
    auto p = it->second;
    pending_.erase(it);
    p->done = true;
    std::string err = detail_rpc::textOf(msg->find("error"));
    if (!err.empty()) {
      p->result = std::unexpected(err);
    } else {
      const json::Value* body = msg->find("body");
      p->result = body ? *body : json::Value();
    }
    // All callers share one condition variable, so all are woken and each checks its own done
    // flag.
    cv_.notify_all();
  }
  failAll();
}

Result<json::Value> RpcClient::Call(const std::string& method, const json::Value& arg) {
  auto p = std::make_shared<Pending>();
  std::uint64_t seq = 0;
  {
    std::lock_guard lk(mu_);
    if (shut_) return std::unexpected("connection is shut down");
    seq = ++seq_;
    // Registered before the request is written, because the answer may arrive before writeMessage
    // returns.
    pending_[seq] = p;
  }
  json::Object req;
  req.emplace_back("method", method);
  req.emplace_back("seq", static_cast<long long>(seq));
  req.emplace_back("body", arg);
  {
    // Separate from mu_, so a slow write does not keep readLoop from delivering answers. Where
    // both are held, write_mu_ is taken first.
    std::lock_guard lk(write_mu_);
    if (auto w = writeMessage(*stream_, json::Value(std::move(req))); !w) {
      std::lock_guard lk2(mu_);
      pending_.erase(seq);
      return std::unexpected(w.error());
    }
  }
  std::unique_lock lk(mu_);
  // p keeps the Pending alive after readLoop or failAll has dropped it from the map. The done flag
  // also covers an answer that came before this wait began.
  cv_.wait(lk, [&] { return p->done; });
  return p->result;
}

}  // namespace vd::plugin
