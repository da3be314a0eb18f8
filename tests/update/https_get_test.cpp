/*
 * Tests the HTTPS download stream against a local test server using test certificates. One test
 * reads a body through buffers of many sizes. The other stops transfers from a second thread while
 * a read is waiting, then checks that a new transfer is refused before it reaches the server.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "https_get.hpp"
#include "support/update_test_support.hpp"
#include "testing/transfer_hooks.hpp"

namespace fennow::update {
namespace {

// Readers with any buffer size get the whole body, in order, and then the end again and again.
TEST(HttpsGetTest, TheBodyArrivesWholeWhateverTheReadersBuffer) {
  const auto server = testing::start_server();
  std::string body(300000, '\0');
  // Varied byte values, zeros included, so a dropped, repeated or reordered chunk changes the
  // comparison.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 251);
  server->serve("/body", 200, body);
  // Sizes run from one byte up to 1 MiB, which is larger than the 300000-byte body, so one read
  // could take everything.
  for (const std::size_t buffer_size : {std::size_t{1}, std::size_t{1000}, std::size_t{65536}, std::size_t{1} << 20}) {
    SCOPED_TRACE(buffer_size);
    Result<std::unique_ptr<HttpsGet>> get =
        HttpsGet::start(server->url("/body"), std::chrono::seconds(10), testing::test_certificates().ca);
    ASSERT_TRUE(get) << get.error().message;
    std::vector<char> buffer(buffer_size);
    std::string received;
    while (true) {
      Result<std::size_t> got = (*get)->read(buffer);
      ASSERT_TRUE(got) << got.error().message;
      if (*got == 0) break;
      ASSERT_LE(*got, buffer_size);
      received.append(buffer.data(), *got);
    }
    EXPECT_EQ(received, body);
    EXPECT_EQ(*(*get)->read(buffer), 0U);
  }
}

// Leaving the program stops a transfer that waits for a silent server, and every later one, with the
// client's text; a stopped transfer never waits out its deadline.
TEST(HttpsGetTest, StoppedTransfersFailAtOnceAndLaterOnesAtTheirStart) {
  const auto server = testing::start_server();
  server->on("/silent", [](testing::Exchange& exchange) {
    // The head announces 100 bytes but only one is sent, so the client keeps waiting.
    exchange.head(200, 100) && exchange.body("{");
    exchange.pause(std::chrono::minutes(5));
  });
  Result<std::unique_ptr<HttpsGet>> get =
      HttpsGet::start(server->url("/silent"), std::chrono::minutes(5), testing::test_certificates().ca);
  ASSERT_TRUE(get) << get.error().message;
  std::vector<char> buffer(100);
  ASSERT_EQ(*(*get)->read(buffer), 1U);
  // Transfers are stopped 100 ms in, while the main thread is blocked below; the five-minute
  // deadline means a quick failure can only come from the stop.
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop_transfers();
  });
  const Result<std::size_t> stalled = (*get)->read(buffer);
  stopper.join();
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().code, kBodyFailedCode);
  EXPECT_EQ(stalled.error().message, "the transfer was stopped: the program is ending");

  server->serve("/body", 200, "{}");
  const Result<std::unique_ptr<HttpsGet>> later =
      HttpsGet::start(server->url("/body"), std::chrono::seconds(10), testing::test_certificates().ca);
  // Transfers are allowed again before the assertions, because a failing ASSERT returns early and
  // would leave them stopped for later tests.
  testing::allow_transfers();
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().code, kRequestFailedCode);
  EXPECT_EQ(later.error().message, "the transfer was stopped: the program is ending");
  EXPECT_EQ(server->requests("/body"), 0);
}

}  // namespace
}  // namespace fennow::update
