/*
 * Exercises check_for_update against a local HTTPS test server. Each test decides how the server
 * answers the manifest path, runs the check with settings derived from that server, and compares
 * the outcome's ok flag and text. Handlers for one path are swapped case by case with on() or
 * serve(). The server's request counters show which paths were fetched and which never were. A
 * last test pins the default settings built into the product.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/update_test_support.hpp"

namespace fennow::update {
namespace {

using testing::Exchange;
using testing::HttpsTestServer;

// A 64-character hex string, the length of a SHA-256 digest in hex, so the manifest's sha256 field
// has a well-formed shape.
const std::string kDigest(64, 'a');

class CheckForUpdateTest : public ::testing::Test {
 protected:
  // A fresh server per test, so request counts start at zero and no handler from an earlier test
  // can answer.
  void SetUp() override {
    server_ = testing::start_server();
    // Settings come from this server, so the check fetches from it and verifies its certificate
    // against the matching anchor. CertificatesAreAlwaysVerified shows that dropping ca_file makes
    // that fail.
    settings_ = testing::settings_for(*server_);
  }

  // A manifest whose installer lies in the server's downloads area.
  [[nodiscard]] std::string manifest(int schema = 1) const {
    // The schema parameter yields a manifest that parses but fails validation (schema 2 in
    // FailureMessages). The fields are written in the order the check answers them, which the
    // first test compares byte for byte.
    return "{\"schema\":" + std::to_string(schema) + R"(,"version":"1.2.0","platform":"linux-x86_64","url":")" +
           server_->url("/downloads/Fennow-update-1.2.0.AppImage") + R"(","sha256":")" + kDigest +
           R"(","bytes":42,"publishedAt":"2026-03-01"})";
  }

  // The valid manifest with another url, written as JSON text (escapes as given).
  [[nodiscard]] std::string with_url(const std::string& url_json) const {
    const std::string valid = manifest();
    const std::string installer = server_->url("/downloads/Fennow-update-1.2.0.AppImage");
    // The installer URL always occurs in manifest(), so find does not return npos here.
    const std::size_t at = valid.find(installer);
    // Splices url_json in raw where the installer URL stood, so the rest of the manifest stays
    // valid and only the url can fail validation. JSON escapes inside url_json reach the parser
    // undecoded.
    return valid.substr(0, at) + url_json + valid.substr(at + installer.size());
  }

  [[nodiscard]] json::CommandOutcome check(const UpdaterSettings& settings) const {
    // The argument object plays no part in the result: the first test passes an unrelated key and
    // still gets the manifest back.
    return check_for_update(nlohmann::json::object(), settings);
  }
  [[nodiscard]] json::CommandOutcome check() const { return check(settings_); }

  [[nodiscard]] std::string manifest_url() const { return server_->url("/downloads/latest.json"); }

  std::unique_ptr<HttpsTestServer> server_;
  UpdaterSettings settings_;
};

TEST_F(CheckForUpdateTest, AnswersTheManifestInFieldOrderForAnyStatusBelow400) {
  // substr(1) drops manifest()'s opening brace, so the nested extra field joins the same object.
  // Whitespace surrounds the whole body. The expected answer is the plain manifest, so the padding
  // and the unknown field are both dropped from the reply.
  const std::string body = " \n\t{\"extra\":{\"nested\":[1,2]}," + manifest().substr(1) + "\r\n ";
  const std::string answer = manifest();
  // Three success statuses below 400, each served the same body. The count after the loop shows
  // none of them came from a cached reply.
  for (const int status : {200, 201, 203}) {
    SCOPED_TRACE(status);
    server_->serve("/downloads/latest.json", status, body);
    const json::CommandOutcome outcome = check_for_update(nlohmann::json{{"ignored", true}}, settings_);
    EXPECT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(outcome.text, answer);
  }
  // Every call asks the server again.
  EXPECT_EQ(server_->requests("/downloads/latest.json"), 3);
}

TEST_F(CheckForUpdateTest, FailureMessages) {
  struct Case {
    std::string name;
    HttpsTestServer::Handler handler;
    std::string start;       // the message begins with this
    std::string not_inside;  // and holds no such text
  };
  const std::string valid = manifest();
  // Chaining with && sends the body only if the head went out. A case's start must begin the
  // message, and a non-empty not_inside must not appear anywhere in it.
  const std::vector<Case> cases = {
      {"404 names the URL and the status", [](Exchange& exchange) { exchange.head(404, 0); },
       "Could not check for updates: " + manifest_url() + " answered with HTTP status 404", ""},
      {"500", [](Exchange& exchange) { exchange.head(500, 3) && exchange.body("{}\n"); },
       "Could not check for updates: " + manifest_url() + " answered with HTTP status 500", ""},
      {"empty body", [](Exchange& exchange) { exchange.head(200, 0); },
       "Invalid update manifest: Failed to read JSON: syntax error while parsing value - unexpected end of input", ""},
      {"204 has no body", [](Exchange& exchange) { exchange.head(204, std::nullopt); },
       "Invalid update manifest: Failed to read JSON: syntax error", ""},
      {"a second value behind the manifest",
       [valid](Exchange& exchange) { exchange.head(200, std::nullopt) && exchange.body(valid + "\n{}"); },
       "Invalid update manifest: Failed to read JSON: trailing characters at line 2 column 0", ""},
      {"byte-order mark",
       [valid](Exchange& exchange) { exchange.head(200, std::nullopt) && exchange.body("\xEF\xBB\xBF" + valid); },
       "Invalid update manifest: Failed to read JSON: expected a JSON value, found a byte-order mark", ""},
      {"a field of the wrong type",
       [](Exchange& exchange) { exchange.head(200, std::nullopt) && exchange.body(R"({"schema":"1"})"); },
       "Invalid update manifest: Failed to read JSON: invalid type: string \"1\", expected u32 at line 1 column 13",
       ""},
      {"reads but fails validation",
       [this](Exchange& exchange) { exchange.head(200, std::nullopt) && exchange.body(manifest(2)); },
       "Update manifest failed validation", ""},
      // The client would stop at the NUL and ask for the folder above the downloads area.
      {"a NUL behind a dot segment",
       [this](Exchange& exchange) {
         exchange.head(200, std::nullopt) && exchange.body(with_url(server_->url("/downloads/..\\u0000")));
       },
       "Update manifest failed validation", ""},
      {"CR LF in the url",
       [this](Exchange& exchange) {
         // Likewise the \r\n escapes decode to a real CR LF pair inside the url.
         exchange.head(200, std::nullopt) && exchange.body(with_url(server_->url("/downloads/x\\r\\nHost: a")));
       },
       "Update manifest failed validation", ""},
      // Only an excerpt of a long bad value comes back.
      {"a long bad value",
       [](Exchange& exchange) {
         // A 20000-character string where a number belongs. With not_inside at 200 a's, the
         // message may quote only a shorter excerpt of the value.
         exchange.head(200, std::nullopt) && exchange.body("{\"schema\":\"" + std::string(20000, 'a') + "\"}");
       },
       "Invalid update manifest: Failed to read JSON: invalid type: string \"aaaa", std::string(200, 'a')},
      // Refused at the bound, long before the deadline, whatever the server goes on sending.
      {"an unending string",
       [](Exchange& exchange) {
         // 64 KiB per piece. Up to 4096 pieces is 256 MiB, far past the 65536-byte bound named in
         // the expected message.
         const std::string piece(64 * 1024, 'a');
         if (!exchange.head(200, std::nullopt) || !exchange.body("{\"version\":\"")) return;
         // The loop stops as soon as a send fails, which happens once the client has given up
         // reading.
         for (int sent = 0; sent < 4096 && exchange.body(piece); ++sent) {}
       },
       "Invalid update manifest: Failed to read JSON: the manifest is longer than 65536 bytes", ""},
      {"a long string that never closes",
       [](Exchange& exchange) {
         // Shorter than the bound and sent in full with its length announced. The failure
         // therefore comes from the JSON reader at the end of input, not from the bound or the
         // transfer.
         const std::string body = "{\"version\":\"" + std::string(30000, 'a');
         exchange.head(200, body.size()) && exchange.body(body);
       },
       "Invalid update manifest: Failed to read JSON: syntax error while parsing value - invalid string: missing "
       "closing quote; last read: '\"aaaa",
       std::string(200, 'a')},
      {"cut short", [](Exchange& exchange) { exchange.head(200, 1000) && exchange.body(R"({"schema":1,"ver)"); },
       "Invalid update manifest: Failed to read JSON: transfer closed with", "syntax"},
      {"a redirect is not followed",
       [](Exchange& exchange) {
         // The raw status line and headers go out through body() with no head(). The 302 is not
         // followed, so the empty body is read and fails like an empty document.
         exchange.body("HTTP/1.1 302 Found\r\nLocation: /downloads/moved.json\r\nContent-Length: 0\r\n\r\n");
       },
       "Invalid update manifest: Failed to read JSON: syntax error while parsing value - unexpected end of input", ""},
  };
  // A valid manifest waits at the redirect target, so following the redirect would have turned
  // that case into a success. The zero count at the end confirms it was never fetched.
  server_->serve("/downloads/moved.json", 200, valid);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->on("/downloads/latest.json", c.handler);
    const json::CommandOutcome outcome = check();
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.text.starts_with(c.start)) << outcome.text;
    // An empty not_inside means the case makes no claim about absent text.
    if (!c.not_inside.empty()) {
      EXPECT_EQ(outcome.text.find(c.not_inside), std::string::npos) << outcome.text;
    }
  }
  EXPECT_EQ(server_->requests("/downloads/moved.json"), 0);
}

TEST_F(CheckForUpdateTest, TheDeadlineCoversTheHeadAndTheBody) {
  // The handlers hold the server's thread until it stops: well past any deadline below.
  static constexpr auto kStall = std::chrono::minutes(1);
  struct Case {
    std::string name;
    std::function<void(Exchange&, testing::DeadlinePoint&)> handler;
    std::string start;
  };
  const std::vector<Case> cases = {
      {"no head in time",
       [](Exchange& exchange, testing::DeadlinePoint& point) {
         // No head is ever sent, so only a deadline covering the wait for the status line can end
         // the check.
         point.mark();
         exchange.pause(kStall);
       },
       "Could not check for updates: Operation timed out after "},
      // The time-out text alone: the JSON reader's words do not come into it.
      {"the body held back",
       [](Exchange& exchange, testing::DeadlinePoint& point) {
         // 10 of an announced 100 bytes go out before the stall. A time-out in the body is
         // reported under the manifest prefix, not as a failure to check.
         if (exchange.head(200, 100) && exchange.body("{\"schema\":1")) point.mark();
         exchange.pause(kStall);
       },
       "Invalid update manifest: Operation timed out after "},
      // Read as it streams: the bad byte is refused at once, long before the deadline.
      {"bad JSON before a stall",
       [](Exchange& exchange, testing::DeadlinePoint& point) {
         // Invalid bytes arrive ahead of the stall. The expected text is a syntax error, not a
         // time-out, so the reader rejects them as they stream in.
         if (exchange.head(200, 100) && exchange.body("xyz")) point.mark();
         exchange.pause(kStall);
       },
       "Invalid update manifest: Failed to read JSON: syntax error while parsing value - invalid literal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared with the handler, which may still run after this case when a connection is slow.
    const auto point = std::make_shared<testing::DeadlinePoint>();
    server_->on("/downloads/latest.json",
                [point, handler = c.handler](Exchange& exchange) { handler(exchange, *point); });
    // run hands a 600 ms deadline to the check, and reached_in_time later tells whether mark()
    // came within half of it. The copied settings differ from the fixture's only in
    // manifest_timeout.
    const json::CommandOutcome outcome = point->run(std::chrono::milliseconds(600), [this](auto deadline) {
      UpdaterSettings quick = settings_;
      quick.manifest_timeout = deadline;
      return check(quick);
    });
    EXPECT_TRUE(point->reached_in_time()) << "the server never reached the case's point within half the deadline";
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.text.starts_with(c.start)) << outcome.text;
  }
}

TEST_F(CheckForUpdateTest, CertificatesAreAlwaysVerified) {
  server_->serve("/downloads/latest.json", 200, manifest());
  ASSERT_TRUE(check().ok);

  UpdaterSettings system_anchors = settings_;
  // Without ca_file the test certificate is checked against the system anchors alone and is
  // refused during the handshake.
  system_anchors.ca_file.reset();
  const json::CommandOutcome untrusted = check(system_anchors);
  EXPECT_FALSE(untrusted.ok);
  EXPECT_TRUE(untrusted.text.starts_with("Could not check for updates: SSL certificate problem")) << untrusted.text;

  const testing::TestCertificates& certificates = testing::test_certificates();
  // A second server presents another chain. The expected error is the host name mismatch, and the
  // zero count shows it comes before any request is sent.
  HttpsTestServer other_host(certificates.other_chain, certificates.other_key);
  other_host.serve("/downloads/latest.json", 200, manifest());
  const json::CommandOutcome mismatch = check(testing::settings_for(other_host));
  EXPECT_FALSE(mismatch.ok);
  EXPECT_TRUE(mismatch.text.starts_with("Could not check for updates: SSL: no alternative certificate subject name"))
      << mismatch.text;
  EXPECT_EQ(other_host.requests("/downloads/latest.json"), 0);
}

TEST(UpdaterSettingsTest, TheProductsOwn) {
  const UpdaterSettings& settings = default_updater_settings();
  // The build may name another downloads area, but always an https one.
  EXPECT_TRUE(settings.base_url.starts_with("https://")) << settings.base_url;
  EXPECT_TRUE(settings.base_url.ends_with("/downloads/")) << settings.base_url;
  EXPECT_EQ(settings.platform, "linux-x86_64");
  EXPECT_EQ(settings.manifest_timeout, std::chrono::seconds(5));
  EXPECT_EQ(settings.download_timeout, std::chrono::seconds(600));
  // No extra anchor file by default, so the shipped settings verify against the system anchors
  // alone.
  EXPECT_FALSE(settings.ca_file.has_value());
}

}  // namespace
}  // namespace fennow::update
