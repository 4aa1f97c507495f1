/*
 * Lets a plug-in answer an HTTP request and read its body from another process. Writer calls
 * travel as RPC calls with the bytes in base64, and the host applies them to the real response.
 * The body uses a plain stream instead: the plug-in sends the number of bytes it wants as a
 * varint, and serveIOReader answers with raw body bytes until the body is used up, then closes the
 * stream.
 */
#include "platform/http/response.hpp"
#include "platform/json/record.hpp"
#include "plugin/plugin.hpp"

namespace vd::plugin {

// ---- host side: the real response ----------------------------------------------

std::map<std::string, RpcMethod> httpResponseWriterRPCServer::methods() {
  std::map<std::string, RpcMethod> m;
  // The handlers hold the response writer's address, not this, so the table may outlive the
  // temporary server object but not the writer.
  http::ResponseWriter* w = &w_;
  m["Header"] = [w](const json::Value&) -> Result<json::Value> {
    HeaderMap h;
    for (const auto& [name, value] : w->headers()) h[name].push_back(value);
    return json::toValue(h);
  };
  m["Write"] = [w](const json::Value& a) -> Result<json::Value> {
    std::string text = a.asString() ? *a.asString() : std::string();
    auto bytes = base64Decode(text);
    if (!bytes) return std::unexpected(bytes.error());
    w->write(*bytes);
    return json::Value(json::Object{});
  };
  m["WriteHeader"] = [w](const json::Value& a) -> Result<json::Value> {
    const std::int64_t* status = a.asInt();
    // asInt gives null for a value that is not an integer, so that case is refused together with
    // numbers outside the range.
    if (status == nullptr || *status < 100 || *status > 999) return std::unexpected("invalid http status code");
    w->writeHeader(static_cast<int>(*status));
    return json::Value(json::Object{});
  };
  return m;
}

// ---- plug-in side: a writer over RPC ---------------------------------------------

HeaderMap& httpResponseWriterRPCClient::Header() {
  // The headers are fetched once and later calls return the same map. After a failed fetch the map
  // stays empty and the fetch is not repeated.
  if (!header_) {
    header_.emplace();
    auto r = client_->Call("Plugin.Header", json::Value(json::Object{}));
    if (r) (void)json::fromValue(*r, *header_);
  }
  return *header_;
}

Result<std::size_t> httpResponseWriterRPCClient::Write(std::string_view bytes) {
  auto r = client_->Call("Plugin.Write", json::Value(base64Encode(bytes)));
  if (!r) return std::unexpected(r.error());
  // Counts the raw bytes, not the base64 text: 3 bytes travel as 4 characters and 3 is returned.
  return bytes.size();
}

void httpResponseWriterRPCClient::WriteHeader(int status) {
  (void)client_->Call("Plugin.WriteHeader", json::Value(status));
}

void httpResponseWriterRPCClient::Close() { client_->Close(); }

// ---- the request body over a stream -------------------------------------------------

std::string putVarint(std::int64_t v) {
  // cppcheck-suppress shiftTooManyBitsSigned ; an arithmetic shift since C++20
  auto u = (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
  std::string out;
  // Seven bits go out per byte, with the top bit set while more follow. For example, 300 becomes
  // 600 after zig-zag and leaves as D8 04, while -1 becomes 1 and leaves as 01.
  while (u >= 0x80) {
    out.push_back(static_cast<char>((u & 0x7f) | 0x80));
    u >>= 7;
  }
  out.push_back(static_cast<char>(u));
  return out;
}

Result<std::size_t> remoteIOReader::Read(std::span<char> buf) {
  if (auto w = conn_->write(putVarint(static_cast<std::int64_t>(buf.size()))); !w) return std::unexpected(w.error());
  // May return fewer bytes than requested, as the stream gives what has arrived. The rest stays
  // queued for the next Read, so the order holds even when requests run ahead.
  return conn_->read(buf);
}

namespace detail_http_rpc {

// Reads through a 4,096-byte buffer, like the buffered reader of the stream.
class BufferedStream {
 public:
  // cppcheck-suppress uninitMemberVar ; the buffer is read only after it is filled
  explicit BufferedStream(Stream& s) : s_(s) {}
  // Refills only when the buffer is used up. The read returns whatever is there, so a one-byte
  // request is not held back until 4,096 bytes arrive.
  Result<unsigned char> byte() {
    if (pos_ == len_) {
      auto n = s_.read(std::span<char>(buf_, sizeof buf_));
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return std::unexpected("EOF");
      pos_ = 0;
      len_ = *n;
    }
    return static_cast<unsigned char>(buf_[pos_++]);
  }
  Result<std::int64_t> varint() {
    std::uint64_t u = 0;
    // Ten groups of seven bits cover 64 bits, so a tenth byte that still announces another is an
    // error.
    for (int i = 0, shift = 0; i < 10; ++i, shift += 7) {
      auto b = byte();
      if (!b) return std::unexpected(b.error());
      u |= static_cast<std::uint64_t>(*b & 0x7f) << shift;
      // Undoes the zig-zag: 600 gives 300 ^ 0 = 300, and 1 gives 0 ^ -1 = -1.
      if ((*b & 0x80) == 0) return static_cast<std::int64_t>(u >> 1) ^ -static_cast<std::int64_t>(u & 1);
    }
    return std::unexpected("varint overflows a 64-bit integer");
  }

 private:
  Stream& s_;
  char buf_[4096];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

}  // namespace detail_http_rpc

void serveIOReader(std::string_view body, const std::shared_ptr<Stream>& stream) {
  detail_http_rpc::BufferedStream in(*stream);
  std::size_t offset = 0;
  for (;;) {
    auto n = in.varint();
    // A closed or broken stream, a malformed number and a negative request all end the service.
    if (!n || *n < 0) break;
    auto want = static_cast<std::size_t>(*n);
    // Copied through a 32 KiB buffer: a short copy means the body has ended.
    std::size_t copied = 0;
    bool failed = false;
    while (copied < want && offset < body.size()) {
      // With a 50,000-byte body and requests of 40,000, the first is sent as 32,768 and 7,232
      // bytes. The second gets the last 10,000, falls short and ends the loop.
      std::size_t chunk = std::min({want - copied, body.size() - offset, std::size_t{32768}});
      if (!stream->write(body.substr(offset, chunk))) {
        failed = true;
        break;
      }
      offset += chunk;
      copied += chunk;
    }
    if (failed || copied < want) break;
  }
  // Reached on every way out of the loop; the plug-in reads what is still queued and then gets 0.
  stream->close();
}

}  // namespace vd::plugin
