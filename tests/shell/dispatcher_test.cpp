/*
 * Tests the Dispatcher, which maps command names to bodies and runs each body either inline,
 * before dispatch returns, or as a task on the CommandPool. Replies, events and exit requests all
 * go into one queue, which QueueProbe captures so tests can check envelope text, call ids and the
 * order of deliveries. The fixture's event sink posts into that same queue, and its call()
 * dispatches, then waits for the pool to go idle before reading the envelopes. The last test
 * follows the window's close order: the runtime's batches closed first, then the pool waited on.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "common/batch_args.hpp"
#include "dispatcher.hpp"
#include "shell_test_support.hpp"
#include "testing/command_pool_hooks.hpp"

namespace fennow::shell {
namespace {

using namespace std::chrono_literals;
using testing::FakeDesktop;
using testing::FakeUpdater;
using testing::QueueProbe;
using testing::ScratchDir;

// PNG output options shared by the batch tests; metadata is stripped and nothing is resized.
const nlohmann::json kPngOptions = {{"format", "png"},        {"quality", 80},
                                    {"targetBytes", nullptr}, {"resize", {{"mode", "none"}}},
                                    {"metadata", "stripAll"}, {"background", "#ffffff"}};

struct DispatcherFixture : ::testing::Test {
  QueueProbe probe;
  batch::Runtime runtime;
  FakeDesktop desktop;
  FakeUpdater updater;
  // The event sink posts into probe.queue, the queue the replies go to, so an event's place
  // relative to a task's answer can be checked.
  CommandServices services{runtime,
                           desktop,
                           updater,
                           [this](std::string_view name, std::string_view payload) {
                             probe.queue->post(EventDelivery{std::string(name), std::string(payload)});
                           },
                           {"/usr/bin/fennow"}};
  // probe is declared first, so it exists before the sink and the dispatcher can use it. The pool
  // is built with a 200 ms duration and is declared before the dispatcher that holds it.
  CommandPool pool{200ms};
  Dispatcher dispatcher{services, pool};

  std::vector<std::string> call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    dispatcher.dispatch(name, std::move(args), probe.reply());
    // Waiting for the pool lets a task command answer before the envelopes are read. envelopes()
    // returns only what arrived since the last read, as the tests that call it twice rely on.
    EXPECT_TRUE(pool.wait_idle(10s));
    return probe.envelopes();
  }
};

TEST_F(DispatcherFixture, TableHoldsEveryCommandWithWhereItRuns) {
  // Both the order of command_names() and each command's place are checked.
  const std::vector<std::pair<std::string_view, RunsOn>> expected = {
      {"app_info", RunsOn::Inline},      {"startup_paths", RunsOn::Inline},      {"expand_paths", RunsOn::Task},
      {"preview_image", RunsOn::Task},   {"process_images", RunsOn::Task},       {"cancel_processing", RunsOn::Inline},
      {"open_result", RunsOn::Inline},   {"export_diagnostics", RunsOn::Inline}, {"check_for_update", RunsOn::Task},
      {"download_update", RunsOn::Task}, {"install_update", RunsOn::Inline}};
  ASSERT_EQ(Dispatcher::command_names().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(Dispatcher::command_names()[i], expected[i].first);
    EXPECT_EQ(Dispatcher::runs_on(expected[i].first), expected[i].second) << expected[i].first;
  }
  // The lookup is case-sensitive: a wrong-case name gets an empty answer, not Inline.
  EXPECT_FALSE(Dispatcher::runs_on("App_info"));
}

TEST_F(DispatcherFixture, InlineCommandsAnswerBeforeDispatchReturnsAndTasksLater) {
  // refuse_threads leaves the pool unable to start a thread, so only inline bodies can still run.
  testing::CommandPoolHooks::refuse_threads(pool);  // a task could not run at all now
  EXPECT_TRUE(dispatcher.dispatch("cancel_processing", nlohmann::json::object(), probe.reply()));
  EXPECT_EQ(probe.envelopes(), std::vector<std::string>{R"({"ok":true,"value":false})"});
  // The name is known, so dispatch still returns true. The failure to start the task is answered
  // at once, with the EAGAIN text.
  EXPECT_TRUE(dispatcher.dispatch("check_for_update", nlohmann::json::object(), probe.reply()));
  EXPECT_EQ(
      probe.envelopes(),
      std::vector<std::string>{
          R"x({"ok":false,"error":"Could not start the command task: Resource temporarily unavailable (os error 11)"})x"});
}

TEST_F(DispatcherFixture, UnknownAndWrongCaseNamesAreNotFound) {
  // The test-only dialog name is refused like any unknown one. The empty name gives "Command  not
  // found", with two spaces.
  for (const std::string name : {"App_info", "nope", "", "test_set_dialog_answer"}) {
    // dispatch returns false for these, yet it still posts exactly one failing reply.
    EXPECT_FALSE(dispatcher.dispatch(name, nlohmann::json::object(), probe.reply()));
    EXPECT_EQ(probe.envelopes(),
              std::vector<std::string>{R"({"ok":false,"error":"Command )" + name + R"( not found"})"});
  }
}

TEST_F(DispatcherFixture, ArgumentErrorsNameTheFirstBadKeyAndRunNothing) {
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string error;
  };
  // Errors take the form "invalid args `key` for command `name`: detail". An array in place of an
  // object counts as missing the key. For process_images, where both keys are bad, items is
  // reported before options.
  const std::vector<Case> cases = {
      {"open_result",
       {{"path", "/tmp"}},
       "invalid args `reveal` for command `open_result`: command open_result missing required key reveal"},
      {"open_result",
       {{"path", 7}, {"reveal", true}},
       "invalid args `path` for command `open_result`: invalid type: integer `7`, expected a string"},
      {"export_diagnostics", nlohmann::json::array(),
       "invalid args `outputDir` for command `export_diagnostics`: command export_diagnostics missing required key "
       "outputDir"},
      {"process_images",
       {{"items", "x"}, {"options", nullptr}},
       "invalid args `items` for command `process_images`: invalid type: string \"x\", expected a sequence"},
      {"install_update", nlohmann::json::object(),
       "invalid args `path` for command `install_update`: command install_update missing required key path"},
  };
  for (const Case& c : cases) {
    const auto answers = call(c.command, c.args);
    ASSERT_EQ(answers.size(), 1u) << c.command;
    // Errors are compared after parsing, so the JSON escaping of quotes inside them does not
    // matter.
    EXPECT_EQ(nlohmann::json::parse(answers[0]), (nlohmann::json{{"ok", false}, {"error", c.error}})) << c.command;
  }
  // An argument error stops the command before its body runs, so the desktop is never asked to
  // open anything.
  EXPECT_TRUE(desktop.calls.empty());
}

TEST_F(DispatcherFixture, CancelReadsNoArgumentsAndCheckForUpdateDropsThem) {
  // With no batch running, cancelling answers false.
  EXPECT_EQ(call("cancel_processing", {{"x", 1}}), std::vector<std::string>{R"({"ok":true,"value":false})"});
  EXPECT_EQ(call("check_for_update", {{"x", 1}}),
            std::vector<std::string>{R"({"ok":true,"value":{"version":"9.9.9"}})"});
  // The updater receives an empty object, so the unknown key is dropped before the body sees it.
  EXPECT_EQ(updater.seen_args, nlohmann::json::object());
}

TEST_F(DispatcherFixture, ABodyThatThrowsIsAnsweredOnce) {
  updater.throw_on_check = true;
  // A thrown exception is answered as "Command <name> failed: <what()>", as a single envelope.
  EXPECT_EQ(call("check_for_update"),
            std::vector<std::string>{R"({"ok":false,"error":"Command check_for_update failed: boom"})"});
}

TEST_F(DispatcherFixture, TaskEventsArriveBeforeTheTasksAnswer) {
  // The reply's id, 7, is the one given to probe.reply.
  dispatcher.dispatch("download_update", {{"manifest", nullptr}}, probe.reply(7));
  ASSERT_TRUE(pool.wait_idle(10s));
  auto& taken = probe.drain();
  ASSERT_EQ(taken.size(), 2u);
  // The progress event is queued before the reply, so the page sees it before the call resolves.
  EXPECT_EQ(std::get<EventDelivery>(taken[0]).name, "update-download-progress");
  EXPECT_EQ(std::get<ReplyDelivery>(taken[1]).id, 7u);
}

TEST_F(DispatcherFixture, BatchProgressPrecedesTheBatchAnswer) {
  ScratchDir dir;
  nlohmann::json items = nlohmann::json::array();
  // Six copies of the same tiny PNG, each with no root folder.
  for (int i = 0; i < 6; ++i) {
    testing::write_file(dir / ("in" + std::to_string(i) + ".png"), testing::tiny_png());
    items.push_back({{"path", (dir / ("in" + std::to_string(i) + ".png")).string()}, {"root", nullptr}});
  }
  const nlohmann::json args = test_support::process_images_args(items, kPngOptions, dir / "out");
  dispatcher.dispatch("process_images", args, probe.reply(9));
  ASSERT_TRUE(pool.wait_idle(30s));
  auto& taken = probe.drain();
  // Six images, each with a start event and a result event, make 12 batch-progress events; the
  // answer follows them as the 13th delivery.
  ASSERT_EQ(taken.size(), 13u);  // a start and a result per image, then the answer
  for (std::size_t i = 0; i + 1 < taken.size(); ++i)
    EXPECT_EQ(std::get<EventDelivery>(taken[i]).name, "batch-progress");
  const auto answer = nlohmann::json::parse(std::get<ReplyDelivery>(taken.back()).envelope);
  EXPECT_EQ(answer["value"]["results"].size(), 6u);
  EXPECT_EQ(answer["value"]["results"][0]["status"], "done");
}

TEST_F(DispatcherFixture, TwoPreviewsBothAnswerTheirOwnCall) {
  ScratchDir dir;
  testing::write_file(dir / "a.png", testing::tiny_png());
  const nlohmann::json args = {{"path", (dir / "a.png").string()},
                               {"options",
                                {{"format", "original"},
                                 {"quality", 80},
                                 {"targetBytes", nullptr},
                                 {"resize", {{"mode", "none"}}},
                                 {"metadata", "keepAll"},
                                 {"background", "#ffffff"}}}};
  dispatcher.dispatch("preview_image", args, probe.reply(1));
  // Two calls with the same arguments run as separate tasks, and their answers may come in either
  // order.
  dispatcher.dispatch("preview_image", args, probe.reply(2));
  ASSERT_TRUE(pool.wait_idle(30s));
  std::vector<CallId> answered;
  for (Delivery& delivery : probe.drain()) {
    const auto& reply = std::get<ReplyDelivery>(delivery);
    answered.push_back(reply.id);
    const auto value = nlohmann::json::parse(reply.envelope)["value"];
    // "original" format on a PNG answers "png", with no quality used and no target to meet.
    EXPECT_EQ(value["format"], "png");
    EXPECT_EQ(value["qualityUsed"], nullptr);
    EXPECT_EQ(value["targetMet"], nullptr);
    EXPECT_EQ(value["width"], 4);
    EXPECT_EQ(value["beforeBytes"], testing::tiny_png().size());
    // rfind from position 0 tests only whether the data URL starts with the PNG prefix.
    EXPECT_EQ(value["after"].get<std::string>().rfind("data:image/png;base64,", 0), 0u);
  }
  // Sorting makes the check ignore the order the tasks finished in. Each id must appear exactly
  // once.
  std::sort(answered.begin(), answered.end());
  EXPECT_EQ(answered, (std::vector<CallId>{1, 2}));
}

TEST_F(DispatcherFixture, PreviewMembersComeInOrderAndFailuresCarryTheCode) {
  ScratchDir dir;
  testing::write_file(dir / "a.png", testing::tiny_png());
  testing::write_file(dir / "notes.txt", "not an image at all");
  const nlohmann::json options = {{"format", "jpeg"},       {"quality", 80},
                                  {"targetBytes", nullptr}, {"resize", {{"mode", "none"}}},
                                  {"metadata", "keepAll"},  {"background", "#ffffff"}};
  const auto ok = call("preview_image", {{"path", (dir / "a.png").string()}, {"options", options}});
  ASSERT_EQ(ok.size(), 1u);
  const auto value = nlohmann::json::parse(ok[0])["value"];
  std::vector<std::string> keys;
  // nlohmann::json stores members sorted by key, so the text is parsed again as ordered_json to
  // see the order it was written in.
  const auto ordered = nlohmann::ordered_json::parse(ok[0]);
  for (const auto& [key, member] : ordered["value"].items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"before", "after", "beforeBytes", "afterBytes", "width", "height", "sourceWidth",
                                      "sourceHeight", "format", "qualityUsed", "targetMet", "alphaFlattened"}));
  // The requested "jpeg" is answered with the "jpg" spelling.
  EXPECT_EQ(value["format"], "jpg");
  EXPECT_EQ(value["alphaFlattened"], false);  // opaque

  const auto failed = call("preview_image", {{"path", (dir / "notes.txt").string()}, {"options", options}});
  ASSERT_EQ(failed.size(), 1u);
  const std::string error = nlohmann::json::parse(failed[0])["error"];
  // A failure's text begins with a code before the first '|'. With no '|', find gives npos and the
  // whole text is compared.
  EXPECT_EQ(error.substr(0, error.find('|')), "unsupported_format") << error;
}

}  // namespace
}  // namespace fennow::shell

namespace fennow::shell {
namespace {

// What the window's close does: the batches closed, then the tasks waited for. The running batch
// stops and its workers clear up; a batch asked for after that is refused.
TEST(Leaving, ClosingTheBatchesStopsTheRunningOneAndItsWorkersClearUp) {
  using namespace std::chrono_literals;
  testing::ScratchDir dir;
  std::atomic<int> started{0};
  // Each image now announces its start and then waits up to 20 × 5 ms = 100 ms, ending the wait
  // early once cancelled, before the real work.
  batch::BatchServices slow = batch::default_services();
  slow.process_image = [&started](const std::filesystem::path& path, const engine::ProcessOptions& options,
                                  const engine::CancelProbe& cancelled) -> Result<engine::ProcessedImage> {
    ++started;
    for (int i = 0; i < 20 && !cancelled(); ++i) std::this_thread::sleep_for(5ms);
    return engine::process_image(path, options, cancelled);
  };
  QueueProbe probe;
  batch::Runtime runtime;
  FakeDesktop desktop;
  // The batch services are handed over by address, so slow must outlive the dispatcher and its
  // tasks.
  CommandServices services{runtime, desktop, system_updater(), {}, {}, &slow};
  CommandPool pool;
  Dispatcher dispatcher(services, pool);
  nlohmann::json items = nlohmann::json::array();
  std::filesystem::create_directories(dir / "out");
  // 200 slow images would take at least 20 s in a row, far longer than the test gives them.
  for (int i = 0; i < 200; ++i) {
    const auto input = dir / ("in" + std::to_string(i) + ".png");
    testing::write_file(input, testing::tiny_png());
    items.push_back({{"path", input.string()}, {"root", nullptr}});
  }
  dispatcher.dispatch("process_images", test_support::process_images_args(items, kPngOptions, dir / "out"),
                      probe.reply());
  while (started < 4) std::this_thread::sleep_for(1ms);

  const auto before = std::chrono::steady_clock::now();
  // Measured from here: closing the batches and draining the pool must take under 2 s, which only
  // happens if the running images see the cancel.
  runtime.close_batches();
  EXPECT_TRUE(pool.wait_idle(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  // After the close there is no batch left for a cancel request to reach.
  EXPECT_FALSE(runtime.control().request_cancel());  // the batch has ended
  EXPECT_LT(started.load(), 200);
  // No ".part" file is left in the output folder by a stopped write.
  for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) {
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  }
  const int before_refused = started.load();
  // After the close, a new batch is refused before any image starts, and its answer names the
  // program ending.
  dispatcher.dispatch("process_images", test_support::process_images_args(items, kPngOptions, dir / "out"),
                      probe.reply());
  EXPECT_TRUE(pool.wait_idle(5s));
  EXPECT_EQ(started.load(), before_refused);
  EXPECT_EQ(probe.envelopes().back(), R"({"ok":false,"error":"Batch task failed: the program is ending"})");
}

}  // namespace
}  // namespace fennow::shell
