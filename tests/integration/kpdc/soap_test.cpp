/*
 * Checks the three SOAP senders of the KPDC operations against a fake service that is started for
 * each test. A table entry of type Kind ties a sender to its payload and its SOAPAction, so the
 * same test body can run over several senders. A test first sets the reply the service will give,
 * then calls send, and compares either the returned id or error text, or the request the service
 * recorded. The service address, time limit and answer size limit are settings that outlive a
 * test, so a test that changes a limit has to put it back.
 */
#include "fixture.hpp"

namespace integration_kpdc {

namespace kpdc_test {
namespace {

using vd::testing::KpdcSoapReply;
using Body = KpdcSoapReply::Body;

// The same function builds the payload that is sent and the body that is expected, so the
// comparison shows that the sender posts the text byte for byte.
std::string document(const std::string& element) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>)"
         R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:ns1="urn:p">)"
         "<SOAP-ENV:Body><ns1:" +
         element + " Status=\"Original\"/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

using Sender = std::expected<std::string, std::string> (vd::app::Kpdc::*)(std::string_view, std::string_view);

// The sender is held as a pointer to member, so these constants can exist before there is an
// operations object to call it on. The action is only the part after the endpoint address, since
// the address changes with each fake service.
struct Kind {
  const char* name;
  Sender send;
  const char* document;
  const char* action;
};
const Kind kInstruction{"DeliveryInstruction", &vd::app::Kpdc::CreateDeliveryInstruction, "DeliveryInstruction",
                        "#storeDeliveryInstruction"};
const Kind kMessage{"DeliveryMessage", &vd::app::Kpdc::CreateDeliveryMessage, "DeliveryMessage",
                    "#storeDeliveryMessage"};
const Kind kStatus{"ShipmentStatus", &vd::app::Kpdc::CreateShipmentStatus, "ShipmentStatus",
                   "#storeDeliveryInstruction"};

class Soap : public ::testing::Test {
 protected:
  // The short limit of 700 ms lets the test with the hanging service end quickly; TearDown
  // configures the service again without it, so that later tests do not inherit it.
  void SetUp() override { useKpdc(kpdc.baseURL(), std::chrono::milliseconds(700)); }
  void TearDown() override { useKpdc(kpdc.baseURL()); }

  std::expected<std::string, std::string> send(const Kind& kind) {
    return (Env::get().operations<vd::app::Kpdc>().*kind.send)(kpdc.token(), document(kind.document));
  }

  FakeKpdc kpdc;
};

TEST_F(Soap, SendersReadTheServicesAnswer) {
  struct Case {
    const Kind& kind;
    KpdcSoapReply reply;
    std::expected<std::string, std::string> result;
  };
  // The status is judged before the body: a fault sent with 500 yields "server error: 500", not
  // the fault text, and an id sent with 404 is ignored. 202 counts as success like 200. An id is
  // returned as received, spaces included, but an empty one is an error. The shipment status
  // sender alone puts "fault: " before the fault text.
  const Case cases[] = {
      {kInstruction, {200, Body::Id, "TDU-1"}, "TDU-1"},
      {kInstruction, {200, Body::Fault, "Invalid document"}, std::unexpected("Invalid document")},
      {kMessage, {200, Body::Fault, "Invalid document"}, std::unexpected("Invalid document")},
      {kStatus, {200, Body::Fault, "Invalid document"}, std::unexpected("fault: Invalid document")},
      {kInstruction, {500, Body::Fault, "Invalid document"}, std::unexpected("server error: 500")},
      {kStatus, {503, Body::Empty}, std::unexpected("server error: 503")},
      {kMessage, {404, Body::Id}, std::unexpected("non-success response: 404")},
      {kMessage, {202, Body::Id, "12345"}, "12345"},
      {kStatus, {200, Body::Id, " PF 7 "}, " PF 7 "},
      {kInstruction, {200, Body::Id, ""}, std::unexpected("unexpected response format")},
      {kMessage, {200, Body::NoId}, std::unexpected("unexpected response format")},
      {kStatus, {200, Body::Empty}, std::unexpected("No document element found")},
  };
  for (const Case& c : cases) {
    kpdc.setSoapReply(c.reply);
    const std::string what = std::string(c.kind.name) + " answered " + std::to_string(c.reply.status);
    EXPECT_EQ(send(c.kind), c.result) << what;
  }
}

TEST_F(Soap, AnAnswerOverTheSizeLimitFails) {
  // 2 << 20 is 2097152 characters, which the normal limit lets through. With the limit set to 1,
  // meaning 1048576 bytes, the same reply must fail.
  kpdc.setSoapReply({200, Body::Id, std::string(2 << 20, '7')});
  EXPECT_TRUE(send(kInstruction));
  serviceAnswerLimit(1);
  EXPECT_EQ(send(kInstruction), std::unexpected(std::string("answer body larger than 1048576 bytes")));
  // Clearing the override matters for the tests that follow, as the limit is not part of this
  // fixture.
  serviceAnswerLimit(std::nullopt);
}

TEST_F(Soap, AServiceThatNeverAnswersFailsWithinTheTimeLimit) {
  kpdc.setSoapReply({.hang = true});
  for (const Kind* kind : {&kInstruction, &kMessage, &kStatus}) {
    const auto started = std::chrono::steady_clock::now();
    auto sent = send(*kind);
    EXPECT_FALSE(sent) << kind->name;
    // Five seconds is a loose bound over the 700 ms limit, so a slow machine does not fail the
    // test while a missing limit does.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << kind->name;
  }
}

TEST_F(Soap, EachSenderPostsThePayloadWithItsHeadersInOrder) {
  for (const Kind* kind : {&kInstruction, &kMessage, &kStatus}) {
    // The log of the fake service grows across the loop, so each round compares with the count
    // taken just before sending.
    const std::size_t before = kpdc.requests().size();
    ASSERT_TRUE(send(*kind)) << kind->name;
    const auto seen = kpdc.requests();
    ASSERT_EQ(seen.size(), before + 1);
    const PeerRequest& r = seen.back();
    EXPECT_EQ(r.method + " " + r.target, "POST /api/soap");
    EXPECT_EQ(r.body, document(kind->document));
    // Other headers, such as those an HTTP client adds itself, are left out; the three that matter
    // are kept in the order received, which the vector comparison then checks.
    std::vector<std::pair<std::string, std::string>> named;
    for (const auto& [name, value] : r.headers)
      if (name == "Authorization" || name == "Content-Type" || name == "SOAPAction") named.emplace_back(name, value);
    EXPECT_EQ(named, (std::vector<std::pair<std::string, std::string>>{
                         {"Authorization", "Bearer " + kpdc.token()},
                         {"Content-Type", "text/xml"},
                         {"SOAPAction", kpdc.baseURL() + "/api/soap" + kind->action}}))
        << kind->name;
  }
}

TEST_F(Soap, TheDeliveryInstructionIsWrittenToStandardOutputFirst) {
  ::testing::internal::CaptureStdout();
  // The message is sent inside the same capture, so the exact comparison also shows that its
  // sender prints nothing.
  ASSERT_TRUE(send(kInstruction));
  ASSERT_TRUE(send(kMessage));
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string payload = document("DeliveryInstruction");
  EXPECT_EQ(out, "=== Starting CreateDeliveryInstruction ===\nPayload length: " + std::to_string(payload.size()) +
                     "\nPayload content:\n" + payload + "\n");
}

}  // namespace
}  // namespace kpdc_test

}  // namespace integration_kpdc
