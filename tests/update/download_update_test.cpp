/*
 * Tests download_update and its helpers against a local HTTPS server, checking what it leaves in
 * the data folder's updates directory. The fixture points settings at a fresh server and a scratch
 * data folder not yet created. args() builds a manifest for the installer path. updates(),
 * installer() and partial() name the files the download is expected to produce: the body goes to a
 * .part file and is verified by SHA-256. Only then does it replace the installer and become
 * runnable. Progress events are gathered by the thread-safe Events class, and later tests cover
 * refusals, concurrency, naming and job faults.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cerrno>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "installer_download.hpp"
#include "json/json_writer.hpp"
#include "platform/os_error.hpp"
#include "support/update_test_support.hpp"
#include "update_job.hpp"

namespace fennow::update {
namespace {

using testing::Exchange;
using testing::HttpsTestServer;
namespace fs = std::filesystem;

constexpr const char* kPath = "/downloads/Fennow-1.2.0.AppImage";

// Deterministic test bodies: a linear congruential step from a fixed seed, keeping the state's top
// byte. Every run serves the same bytes and digest, while values still spread over the whole byte
// range.
std::string pseudo_random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245U + 12345U;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  // Masks to the permission and special bits. A failed stat gives 0, which the checks below read
  // as "not runnable".
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Records (name, payload) pairs. The lock guards both the sink and list(), and list() returns a
// copy, so a download may report while the test reads.
class Events {
 public:
  json::EventSink sink() {
    // The sink captures this, so it must not outlive the Events object that made it.
    return [this](std::string_view name, std::string_view payload) {
      const std::lock_guard lock(mutex_);
      list_.emplace_back(name, payload);
    };
  }
  std::vector<std::pair<std::string, std::string>> list() const {
    const std::lock_guard lock(mutex_);
    return list_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> list_;
};

class DownloadUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testing::start_server();
    // The data folder lies inside the scratch folder but is not created here.
    // RefusedBeforeAnythingIsTouched relies on that to prove a refusal creates nothing.
    settings_ = testing::settings_for(*server_, scratch_.path() / "com.fennow.app");
  }

  [[nodiscard]] nlohmann::json args(const std::string& sha256, std::uint64_t bytes,
                                    const std::string& version = "1.2.0", const std::string& path = kPath) const {
    // The manifest travels under the "manifest" key. The extra "other" key shows unrelated
    // arguments are ignored.
    return {{"manifest",
             {{"schema", 1},
              {"version", version},
              {"platform", "linux-x86_64"},
              {"url", server_->url(path)},
              {"sha256", sha256},
              {"bytes", bytes},
              {"publishedAt", "2026-03-01"}}},
            {"other", "ignored"}};
  }

  [[nodiscard]] json::CommandOutcome download(const nlohmann::json& arguments) {
    return download_update(arguments, events_.sink(), settings_);
  }

  [[nodiscard]] fs::path updates() const { return *settings_.data_folder / "updates"; }
  [[nodiscard]] fs::path installer(const std::string& version = "1.2.0") const {
    return updates() / ("Fennow-update-" + version + ".AppImage");
  }
  // The partial file sits beside the installer, with ".part" appended to its full file name.
  [[nodiscard]] fs::path partial() const { return fs::path(installer().string() + ".part"); }

  testing::ScratchFolder scratch_;
  std::unique_ptr<HttpsTestServer> server_;
  UpdaterSettings settings_;
  Events events_;
};

// The success text is the installer path as a JSON string literal, so the expected value is built
// with the same writer.
std::string json_string(const fs::path& path) {
  std::string text;
  json::append_json_string(text, path.string());
  return text;
}

TEST_F(DownloadUpdateTest, AVerifiedInstallerReplacesTheOldOneAndBecomesRunnable) {
  // Just over 1 MiB, so the transfer spans many 64 KiB progress pieces and ends on a short one.
  const std::string body = pseudo_random_bytes((1 << 20) + 123);
  server_->on(kPath, [body](Exchange& exchange) {
    if (!exchange.head(200, body.size())) return;
    // Sent in 100000-byte chunks, which do not line up with the progress pieces.
    for (std::size_t at = 0; at < body.size(); at += 100000) exchange.body(std::string_view(body).substr(at, 100000));
  });
  fs::create_directories(updates());
  testing::write_file(installer(), "old installer");
  testing::write_file(partial(), std::string(3 << 20, 'x'));  // longer than the new one: truncated
  // An installer of another version, which must survive untouched.
  testing::write_file(updates() / "Fennow-update-1.1.0.AppImage", "other version");
  std::string digest = testing::sha256_hex(body);
  // Uppercasing every other hex digit shows that the digest comparison ignores case.
  for (std::size_t i = 0; i < digest.size(); i += 2) digest[i] = static_cast<char>(std::toupper(digest[i]));

  const json::CommandOutcome outcome = download(args(digest, body.size()));
  ASSERT_TRUE(outcome.ok) << outcome.text;
  EXPECT_EQ(outcome.text, json_string(installer()));
  EXPECT_EQ(testing::read_file(installer()), body);
  EXPECT_FALSE(fs::exists(partial()));
  // 0700: readable, writable and runnable by the owner alone.
  EXPECT_EQ(mode_of(installer()), 0700U);
  EXPECT_EQ(testing::read_file(updates() / "Fennow-update-1.1.0.AppImage"), "other version");

  // One event per piece, in order, each piece at most 64 KiB, the last one at the full size.
  const auto events = events_.list();
  // 1048699 bytes in pieces of at most 65536 needs at least 17 events.
  ASSERT_GT(events.size(), 16U);
  std::uint64_t previous = 0;
  for (const auto& [name, payload] : events) {
    EXPECT_EQ(name, "update-download-progress");
    ASSERT_TRUE(payload.starts_with("{\"downloaded\":")) << payload;
    const nlohmann::json progress = nlohmann::json::parse(payload);
    const auto downloaded = progress["downloaded"].get<std::uint64_t>();
    EXPECT_GT(downloaded, previous);
    EXPECT_LE(downloaded - previous, 65536U);
    EXPECT_EQ(progress["total"].get<std::uint64_t>(), body.size());
    // The payload's percent must equal downloaded divided by total, times 100, exactly as a
    // double.
    EXPECT_DOUBLE_EQ(progress["percent"].get<double>(),
                     static_cast<double>(downloaded) / static_cast<double>(body.size()) * 100.0);
    previous = downloaded;
  }
  EXPECT_EQ(previous, body.size());
}

TEST_F(DownloadUpdateTest, TheDigestAloneDecidesNotTheAnnouncedSize) {
  const std::string body = pseudo_random_bytes(100);
  server_->serve(kPath, 200, body);
  // The manifest announces 10 bytes, but 100 arrive. It still succeeds, and the last event reports
  // 100 of total 10 with percent capped at 100.0, so only the digest decides.
  const json::CommandOutcome outcome = download(args(testing::sha256_hex(body), 10));
  ASSERT_TRUE(outcome.ok) << outcome.text;
  const auto events = events_.list();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().second, R"({"downloaded":100,"total":10,"percent":100.0})");

  // An empty body sends no event and is verified like any other.
  server_->serve(kPath, 200, "");
  Events quiet;
  // An empty body with 1 byte announced: the digest of empty input matches, and an empty installer
  // is written.
  EXPECT_TRUE(download_update(args(testing::sha256_hex(""), 1), quiet.sink(), settings_).ok);
  EXPECT_EQ(testing::read_file(installer()), "");
  // A wrong digest on the same empty body fails and leaves no partial file behind. Neither call
  // emits an event.
  EXPECT_FALSE(download_update(args(std::string(64, '0'), 1), quiet.sink(), settings_).ok);
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_TRUE(quiet.list().empty());
}

TEST(DownloadProgressTest, PercentIsDividedFirstAndCappedAt100) {
  // Each row is downloaded, total and the exact payload. A downloaded count above total still
  // gives 100.0. The largest uint64 total yields a tiny positive percent written in exponent form.
  const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> cases = {
      {1, 3, R"({"downloaded":1,"total":3,"percent":33.33333333333333})"},
      {2, 4, R"({"downloaded":2,"total":4,"percent":50.0})"},
      {4, 4, R"({"downloaded":4,"total":4,"percent":100.0})"},
      {5, 4, R"({"downloaded":5,"total":4,"percent":100.0})"},
      {1, 18446744073709551615U, R"({"downloaded":1,"total":18446744073709551615,"percent":5.421010862427522e-18})"},
  };
  for (const auto& [downloaded, total, payload] : cases) EXPECT_EQ(download_progress(downloaded, total), payload);
}

TEST_F(DownloadUpdateTest, WhatEachFailedTransferLeaves) {
  const std::string body = pseudo_random_bytes(1000);
  const std::string first_part = body.substr(0, 300);
  // Shared with the handler, which may still run after the test when a connection is slow.
  const auto point = std::make_shared<testing::DeadlinePoint>();
  struct Case {
    std::string name;
    HttpsTestServer::Handler handler;
    std::string digest;
    std::string start;                   // the message begins with this
    std::optional<std::string> partial;  // what the partial file holds; none: it is gone
    bool deadline = false;               // the case is about the deadline passing at the marked point
  };
  const std::string right = testing::sha256_hex(body);
  const std::vector<Case> cases = {
      {"the digest differs", [body](Exchange& e) { e.head(200, body.size()) && e.body(body); }, std::string(64, 'f'),
       "Downloaded installer SHA-256 verification failed", std::nullopt},
      {"404", [](Exchange& e) { e.head(404, 0); }, right,
       "Could not start update download: " + server_->url(kPath) + " answered with HTTP status 404", std::nullopt},
      {"the deadline passes in the body",
       [first_part, point](Exchange& e) {
         // 300 of an announced 1000 bytes go out, then the stall lets the deadline pass. The
         // partial file keeps those 300 bytes.
         if (e.head(200, 1000) && e.body(first_part)) point->mark();
         e.pause(std::chrono::minutes(1));  // until the server stops
       },
       right, "Operation timed out after ", first_part, true},
      {"the body is cut short", [first_part](Exchange& e) { e.head(200, 1000) && e.body(first_part); }, right,
       "transfer closed with 700 bytes remaining to read", first_part},
      {"a redirect is not followed",
       [](Exchange& e) { e.body("HTTP/1.1 302 Found\r\nLocation: /downloads/moved\r\nContent-Length: 0\r\n\r\n"); },
       right, "Downloaded installer SHA-256 verification failed", std::nullopt},
  };
  server_->serve("/downloads/moved", 200, body);
  fs::create_directories(updates());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->on(kPath, c.handler);
    // Each attempt rewrites the old installer, so every case can show it survived. Only
    // download_timeout differs between cases.
    const auto attempt = [&](std::chrono::milliseconds deadline) {
      testing::write_file(installer(), "old installer");
      UpdaterSettings settings = settings_;
      settings.download_timeout = deadline;
      return download_update(args(c.digest, body.size()), events_.sink(), settings);
    };
    // Only the deadline case runs through DeadlinePoint::run with an 800 ms deadline. The others
    // use the fixture's timeout.
    const json::CommandOutcome outcome =
        c.deadline ? point->run(std::chrono::milliseconds(800), attempt) : attempt(settings_.download_timeout);
    if (c.deadline) {
      EXPECT_TRUE(point->reached_in_time()) << "the body never went out within half the deadline";
    }
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.text.starts_with(c.start)) << outcome.text;
    // No failure of any kind touches the existing installer.
    EXPECT_EQ(testing::read_file(installer()), "old installer");
    if (c.partial) {
      EXPECT_EQ(testing::read_file(partial()), *c.partial);
      // A kept partial file never carries an execute bit.
      EXPECT_EQ(mode_of(partial()) & 0111, 0U);
    } else {
      EXPECT_FALSE(fs::exists(partial()));
    }
  }
  // The redirect case fetched nothing more. Its failure came from verifying the empty 302 body
  // against the digest.
  EXPECT_EQ(server_->requests("/downloads/moved"), 0);
}

TEST_F(DownloadUpdateTest, FileSystemFailuresAnswerTheSystemsTextAlone) {
  const std::string body = pseudo_random_bytes(5000);
  server_->serve(kPath, 200, body);
  const nlohmann::json arguments = args(testing::sha256_hex(body), body.size());
  // The whole text must be the system's error message alone: a capitalised phrase without a colon,
  // then the OS error number in parentheses, with no prefix of the command's own.
  const std::regex os_text_alone(R"([A-Z][^:]* \(os error [0-9]+\))");

  // A file where the updates folder belongs.
  fs::create_directories(*settings_.data_folder);
  // A plain file at the updates path makes the folder step fail before any request goes out, as
  // the zero count shows.
  testing::write_file(updates(), "not a folder");
  json::CommandOutcome outcome = download(arguments);
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(std::regex_match(outcome.text, os_text_alone)) << outcome.text;
  EXPECT_EQ(server_->requests(kPath), 0);
  fs::remove(updates());

  // A folder at the partial path: the deletion before the transfer fails quietly, the opening does not.
  fs::create_directories(partial() / "inside");
  outcome = download(arguments);
  // The open fails because an entry already exists at the partial name, and the folder inside is
  // left as it was.
  EXPECT_EQ(outcome.text, platform::os_error_text(EEXIST));
  EXPECT_TRUE(fs::is_directory(partial() / "inside"));
  fs::remove_all(partial());

  // A folder at the installer path cannot be replaced: the verified partial file stays, not runnable.
  fs::create_directories(installer() / "inside");
  outcome = download(arguments);
  // Replacing a folder fails with EISDIR. The partial file keeps the full verified body, without
  // execute bits.
  EXPECT_EQ(outcome.text, platform::os_error_text(EISDIR));
  EXPECT_EQ(testing::read_file(partial()), body);
  EXPECT_EQ(mode_of(partial()) & 0111, 0U);
  fs::remove_all(installer());

  // The next download deletes that partial file and succeeds.
  outcome = download(arguments);
  EXPECT_TRUE(outcome.ok) << outcome.text;

  // No data folder at all.
  settings_.data_folder.reset();
  // With no data folder the command's text is "unknown path".
  EXPECT_EQ(download(arguments).text, "unknown path");
}

// The partial name is cleared before the request goes out; a link planted there while the server
// answers must not carry the download anywhere.
TEST_F(DownloadUpdateTest, ALinkPlantedAtThePartialNameIsNeverWrittenThrough) {
  const std::string body = pseudo_random_bytes(100000);
  const fs::path victim = scratch_.path() / "victim.txt";
  testing::write_file(victim, "a file of the user's, outside the updates folder");
  server_->on(kPath, [this, body, victim](Exchange& exchange) {
    // Created while the request is being answered, after the download has cleared the name. The
    // following open meets an existing entry and fails with EEXIST instead of writing through the
    // link.
    fs::create_symlink(victim, partial());
    exchange.head(200, body.size()) && exchange.body(body);
  });
  fs::create_directories(updates());

  const json::CommandOutcome outcome = download(args(testing::sha256_hex(body), body.size()));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, platform::os_error_text(EEXIST));
  // The link's target keeps its content and gains no execute bit. The link remains, and no
  // installer entry of any kind appears.
  EXPECT_EQ(testing::read_file(victim), "a file of the user's, outside the updates folder");
  EXPECT_EQ(mode_of(victim) & 0111, 0U);
  EXPECT_TRUE(fs::is_symlink(partial()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(installer())));
}

TEST_F(DownloadUpdateTest, AFailedWriteKeepsWhatWasWritten) {
  // Root passes every file mode, but not the process's file-size limit.
  const std::string body = pseudo_random_bytes(20000);
  server_->serve(kPath, 200, body);
  rlimit saved{};
  // The file-size limit drops to 4096 bytes with SIGXFSZ ignored. A write past the limit then
  // fails with EFBIG instead of ending the process.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const json::CommandOutcome outcome = download(args(testing::sha256_hex(body), body.size()));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous_handler);

  EXPECT_EQ(outcome.text, platform::os_error_text(EFBIG));
  // The partial file keeps exactly the first 4096 bytes, the part that fit under the limit.
  EXPECT_EQ(testing::read_file(partial()), body.substr(0, 4096));
  EXPECT_FALSE(fs::exists(installer()));
}

TEST_F(DownloadUpdateTest, RefusedBeforeAnythingIsTouched) {
  const std::string digest(64, 'a');
  nlohmann::json without_bytes = args(digest, 1);
  without_bytes["manifest"].erase("bytes");
  nlohmann::json outside = args(digest, 1, "1.2.0", "/downloads/../private/x.AppImage");
  // The same escape from the downloads area, written with percent-encoded dots in mixed case.
  nlohmann::json encoded_outside = args(digest, 1, "1.2.0", "/downloads/%2E%2e/private/x.AppImage");
  nlohmann::json other_platform = args(digest, 1);
  other_platform["manifest"]["platform"] = "windows-x86_64";
  // Errors in reading the arguments carry this prefix. Validation failures do not.
  const std::string prefix = "invalid args `manifest` for command `download_update`: ";
  // Malformed arguments fail while being read; the six-element array is taken as the fields in
  // order and refused for lacking the seventh. A size of 0, a path leaving the downloads area and
  // a foreign platform all fail validation.
  const std::vector<std::pair<nlohmann::json, std::string>> cases = {
      {nlohmann::json::object(), prefix + "command download_update missing required key manifest"},
      {{{"manifest", "x"}}, prefix + R"(invalid type: string "x", expected struct UpdateManifest)"},
      {without_bytes, prefix + "missing field `bytes`"},
      {{{"manifest", {1, "v", "p", "u", "s", 1}}},
       prefix + "invalid length 6, expected struct UpdateManifest with 7 elements"},
      {args(digest, 0), "Update manifest failed validation"},
      {outside, "Update manifest failed validation"},
      {encoded_outside, "Update manifest failed validation"},
      {other_platform, "Update manifest failed validation"},
  };
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(arguments.dump());
    EXPECT_EQ(download(arguments).text, message);
    // No kind of refusal creates the data folder.
    EXPECT_FALSE(fs::exists(*settings_.data_folder));
  }
  // The path outside the downloads area is never requested.
  EXPECT_EQ(server_->requests("/private/x.AppImage"), 0);
}

TEST_F(DownloadUpdateTest, ASecondDownloadOfAnArrivingInstallerIsRefused) {
  const std::string body = pseudo_random_bytes(200000);
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  server_->on(kPath, [body, released](Exchange& e) {
    // Sends the first 1000 bytes, then waits up to 10 seconds for the test's release, holding the
    // first download open.
    if (!e.head(200, body.size()) || !e.body(std::string_view(body).substr(0, 1000))) return;
    released.wait_for(std::chrono::seconds(10));
    e.body(std::string_view(body).substr(1000));
  });
  std::promise<void> first_bytes;
  std::once_flag once;
  // The first progress event signals that the first download is under way. call_once stops
  // set_value from throwing on the events that follow.
  const json::EventSink sink = [&](std::string_view, std::string_view) {
    std::call_once(once, [&] { first_bytes.set_value(); });
  };
  const nlohmann::json arguments = args(testing::sha256_hex(body), body.size());

  std::future<json::CommandOutcome> first =
      std::async(std::launch::async, [&] { return download_update(arguments, sink, settings_); });
  ASSERT_EQ(first_bytes.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // A second call while the first is running is refused and leaves the partial file in place.
  EXPECT_EQ(download(arguments).text, "Update download already in progress");
  EXPECT_TRUE(fs::exists(partial()));
  // Releases the server so the first download can finish.
  release.set_value();

  const json::CommandOutcome finished = first.get();
  ASSERT_TRUE(finished.ok) << finished.text;
  EXPECT_EQ(testing::read_file(installer()), body);
  EXPECT_TRUE(download(arguments).ok);  // once it has ended, the next one may start
}

TEST_F(DownloadUpdateTest, TheInstallerIsNamedAfterTheSafeVersion) {
  server_->serve(kPath, 200, "x");
  // Both the space and the slash in the version become underscores in the installer name.
  const json::CommandOutcome outcome = download(args(testing::sha256_hex("x"), 1, "2.0 beta/1"));
  ASSERT_TRUE(outcome.ok) << outcome.text;
  EXPECT_EQ(outcome.text, json_string(updates() / "Fennow-update-2.0_beta_1.AppImage"));
}

TEST(UpdateJobTest, AFaultBecomesTheTasksFailure) {
  const auto throwing = []() -> json::CommandOutcome { throw std::runtime_error("boom"); };
  // The job name prefixes the message, followed by the exception's what() text.
  EXPECT_EQ(run_update_job("Update", throwing).text, "Update task failed: the job ended by a fault: boom");
  EXPECT_EQ(run_update_job("Update download", throwing).text,
            "Update download task failed: the job ended by a fault: boom");
  const auto out_of_memory = []() -> json::CommandOutcome { throw std::bad_alloc(); };
  // std::bad_alloc gets its own wording instead of its what() text.
  EXPECT_EQ(run_update_job("Update", out_of_memory).text, "Update task failed: the job ran out of memory");
}

}  // namespace
}  // namespace fennow::update
