/*
 * Exercises the shell: the bridge that routes page messages to the dispatcher, the dialog hook
 * seen under automation, drop-URI parsing, second-launch forwarding and main-window setup.
 * BridgeFixture wires a runtime, a fake desktop, command services and a pool into a dispatcher.
 * Fake dialogs record each request and answer with one fixed path. send hands a message to the
 * bridge with the probe's reply and returns the envelopes the probe holds.
 */
#include <gtest/gtest.h>

#include "bridge.hpp"
#include "drop_paths.hpp"
#include "second_launch.hpp"
#include "shell_test_support.hpp"

namespace fennow::shell {
namespace {

using testing::FakeDesktop;
using testing::FakeWindow;
using testing::QueueProbe;
using testing::ScratchDir;

// The reply is always the same one-path array, so any other answer shows the automation seam was
// used.
class FakeDialogs : public DialogService {
 public:
  void open(const DialogRequest& request, Reply reply) override {
    requests.push_back(request);
    reply.succeed(R"(["/picked/a.jpg"])");
  }
  std::vector<DialogRequest> requests;
};

struct BridgeFixture : ::testing::Test {
  QueueProbe probe;
  batch::Runtime runtime;
  FakeDesktop desktop;
  // Members are built in declaration order: services needs runtime and desktop, and the dispatcher
  // needs services and pool, so those are declared first.
  CommandServices services{runtime, desktop, system_updater(), {}, {"/usr/bin/fennow"}};
  CommandPool pool;
  Dispatcher dispatcher{services, pool};
  FakeDialogs dialogs;
  std::vector<std::string> logged;

  std::vector<std::string> send(Bridge& bridge, const std::string& message) {
    bridge.handle(message, probe.reply());
    return probe.envelopes();
  }
  Bridge make(bool automation) {
    Bridge::Options options;
    options.automation = automation;
    // Each page log is stored as "level: text" so page_log can be checked.
    options.log = [this](std::string_view level, std::string_view text) {
      logged.push_back(std::string(level) + ": " + std::string(text));
    };
    return Bridge(dispatcher, dialogs, options);
  }
};

TEST_F(BridgeFixture, RoutesPageCallsAndRefusesMalformedMessages) {
  Bridge bridge = make(false);
  EXPECT_EQ(send(bridge, R"({"cmd":"cancel_processing","args":{}})"),
            std::vector<std::string>{R"({"ok":true,"value":false})"});
  // A message without args is handled like one with empty args.
  EXPECT_EQ(send(bridge, R"({"cmd":"cancel_processing"})"), std::vector<std::string>{R"({"ok":true,"value":false})"});
  // An empty string, an array, a missing or non-string cmd, and truncated JSON all get the same
  // generic error.
  for (const std::string bad : {"", "[]", R"({"args":{}})", R"({"cmd":3})", "{\"cmd\":\"app_info\""}) {
    EXPECT_EQ(send(bridge, bad), std::vector<std::string>{R"({"ok":false,"error":"Malformed command message"})"})
        << bad;
  }
  EXPECT_EQ(send(bridge, R"({"cmd":"page_log","args":{"level":"error","message":"oops"}})"),
            std::vector<std::string>{R"({"ok":true,"value":null})"});
  EXPECT_EQ(logged, std::vector<std::string>{"error: oops"});
}

TEST_F(BridgeFixture, OpenDialogReadsItsOptions) {
  Bridge bridge = make(false);
  // Extensions pass through with their case kept. case_insensitive_pattern turns each letter into
  // a lower/upper bracket pair and keeps dots, e.g. "tar.gz".
  EXPECT_EQ(send(bridge, R"({"cmd":"open_dialog","args":{"directory":false,"multiple":true,"title":"Add",)"
                         R"("filters":[{"name":"Images","extensions":["jpg","PNG"]}]}})"),
            std::vector<std::string>{R"({"ok":true,"value":["/picked/a.jpg"]})"});
  ASSERT_EQ(dialogs.requests.size(), 1u);
  const DialogRequest& request = dialogs.requests[0];
  EXPECT_TRUE(request.multiple);
  EXPECT_FALSE(request.directory);
  EXPECT_EQ(request.title, "Add");
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0].extensions, (std::vector<std::string>{"jpg", "PNG"}));
  // A null title and an absent defaultPath both become nullopt.
  EXPECT_EQ(send(bridge, R"({"cmd":"open_dialog","args":{"directory":true,"title":null}})").size(), 1u);
  EXPECT_EQ(dialogs.requests.back().title, std::nullopt);
  EXPECT_EQ(dialogs.requests.back().default_path, std::nullopt);
  EXPECT_EQ(send(bridge, R"({"cmd":"open_dialog","args":{"directory":true,"defaultPath":"/chosen/out"}})").size(), 1u);
  EXPECT_EQ(dialogs.requests.back().default_path, "/chosen/out");
  // A wrongly typed field names the field and the command, followed by the reader's own wording.
  EXPECT_EQ(
      send(bridge, R"({"cmd":"open_dialog","args":{"multiple":"yes"}})"),
      std::vector<std::string>{
          R"({"ok":false,"error":"invalid args `multiple` for command `open_dialog`: invalid type: string \"yes\", expected a boolean"})"});
  EXPECT_EQ(case_insensitive_pattern("jpg"), "*.[jJ][pP][gG]");
  EXPECT_EQ(case_insensitive_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
}

// Without automation the seam command is unknown. With it, the stored answer is returned by the
// next open_dialog only, and later calls reach the real dialogs again.
TEST_F(BridgeFixture, TheDialogSeamExistsOnlyUnderAutomation) {
  Bridge plain = make(false);
  EXPECT_EQ(send(plain, R"({"cmd":"test_set_dialog_answer","args":{"answer":"/x"}})"),
            std::vector<std::string>{R"({"ok":false,"error":"Command test_set_dialog_answer not found"})"});
  Bridge automated = make(true);
  EXPECT_EQ(send(automated, R"({"cmd":"test_set_dialog_answer","args":{"answer":["/x","/y"]}})"),
            std::vector<std::string>{R"({"ok":true,"value":null})"});
  EXPECT_EQ(send(automated, R"({"cmd":"open_dialog","args":{}})"),
            std::vector<std::string>{R"({"ok":true,"value":["/x","/y"]})"});
  EXPECT_EQ(send(automated, R"({"cmd":"open_dialog","args":{}})"),
            std::vector<std::string>{R"({"ok":true,"value":["/picked/a.jpg"]})"});  // used once
}

TEST(DropPaths, TakesLocalFileUrisOnly) {
  const std::vector<std::string> uris = split_uri_list(
      "# a comment\r\nfile:///tmp/a%20b.png\r\nfile://localhost/tmp/%C3%BC.jpg\r\nFILE:///tmp/UP.JPG\r\n"
      "file://otherhost/tmp/x.png\r\nhttps://example.com/x.png\r\nfile:///tmp/bad%2Fslash\r\nfile:///tmp/%zz\r\n"
      "file:///tmp/%FF.png\r\n\r\n");
  // The comment line and the trailing blank line are dropped, leaving 8 entries.
  EXPECT_EQ(uris.size(), 8u);
  // Only local file URIs survive: an empty host or localhost, with the scheme in any case,
  // percent-decoded. Other hosts, other schemes, an encoded slash, a bad escape and invalid UTF-8
  // are dropped.
  EXPECT_EQ(paths_from_uris(uris), (std::vector<std::string>{"/tmp/a b.png", "/tmp/ü.jpg", "/tmp/UP.JPG"}));
  EXPECT_TRUE(paths_from_uris({}).empty());
}

TEST(SecondLaunch, SendsExistingPathsWithRelativeOnesPlacedInTheLaunchsFolder) {
  ScratchDir launch;
  testing::write_file(launch / "rel.png", "x");
  testing::write_file(launch / "abs.png", "x");
  QueueProbe probe;
  std::vector<std::pair<std::string, std::string>> events;
  const json::EventSink sink = [&](std::string_view name, std::string_view payload) {
    events.emplace_back(name, payload);
  };
  FakeWindow window;
  // The first argument is skipped. Relative paths are placed in the launch folder, missing files
  // are dropped, and the window is unminimized and focused. One "open-paths" event carries the
  // JSON array.
  on_second_instance({"/usr/bin/fennow", "rel.png", "missing.png", (launch / "abs.png").string()},
                     launch.path().string(), window, sink);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"unminimize", "focus"}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "open-paths");
  EXPECT_EQ(nlohmann::json::parse(events[0].second),
            (nlohmann::json{(launch / "rel.png").string(), (launch / "abs.png").string()}));

  // One file named three ways from the launch's folder is one path; a link is left as it is.
  events.clear();
  std::filesystem::create_directories(launch / "sub");
  std::filesystem::create_symlink(launch / "sub", launch / "link");
  const std::string folder_name = launch.path().filename().string();
  // Paths are normalized by text: ".." and "." are resolved, and duplicates stay, so one file
  // appears four times. "link/." ends at the link's name, not at sub.
  on_second_instance({"/usr/bin/fennow", "./rel.png", "../" + folder_name + "/rel.png", "sub/./../rel.png",
                      "link/../rel.png", "link/."},
                     launch.path().string(), window, sink);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(events[0].second),
            (nlohmann::json{(launch / "rel.png").string(), (launch / "rel.png").string(), (launch / "rel.png").string(),
                            (launch / "rel.png").string(), (launch / "link").string()}));

  events.clear();
  window.calls.clear();
  on_second_instance({"/usr/bin/fennow", "missing.png"}, launch.path().string(), window, sink);
  on_second_instance({"/usr/bin/fennow"}, launch.path().string(), window, sink);
  on_second_instance({"/usr/bin/fennow", "rel.png"}, "", window, sink);  // nowhere to place it
  EXPECT_TRUE(events.empty());
  // Three launches with nothing to open send no event but still raise the window each time: 3 × 2
  // = 6 calls.
  EXPECT_EQ(window.calls.size(), 6u);

  // With no window present, no event is sent even for an existing absolute path.
  window.present = false;
  on_second_instance({"/usr/bin/fennow", (launch / "abs.png").string()}, "/", window, sink);
  EXPECT_TRUE(events.empty());
}

// Setup centres the window, then zooms to 1.0. Without a window it still returns true and makes no
// calls.
TEST(SetupHook, CentresAndZoomsOnlyAnExistingWindow) {
  FakeWindow window;
  EXPECT_TRUE(setup_main_window(window));
  EXPECT_EQ(window.calls, (std::vector<std::string>{"center", "zoom 1.000000"}));
  FakeWindow none;
  none.present = false;
  EXPECT_TRUE(setup_main_window(none));
  EXPECT_TRUE(none.calls.empty());
}

}  // namespace
}  // namespace fennow::shell
