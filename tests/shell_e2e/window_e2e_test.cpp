// The program in its real window under a virtual display, driven through WebDriver: commands through
// the page's bridge, a batch's events, the window's size, the security policy, local storage across
// a restart, a real file drop, a second launch, and a user's road ending with closing the window.
// One program start serves most checks.

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../shell/tiny_png.hpp"
#include "common/batch_args.hpp"
#include "common/mid_write.hpp"
#include "webdriver.hpp"

namespace fennow::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::testing::kTinyPng;

void write_png(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(kTinyPng), sizeof kTinyPng);
}

// A photo-sized JPEG of gradients and noise, the same every time.
void write_photo(const fs::path& path) {
  constexpr int kWidth = 1600;
  constexpr int kHeight = 1200;
  fs::create_directories(path.parent_path());
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kWidth, kHeight);
  ASSERT_NE(picture, nullptr);
  guchar* pixels = gdk_pixbuf_get_pixels(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture);
  std::uint32_t noise = 7;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth * 3; ++x) {
      noise = noise * 1664525U + 1013904223U;
      pixels[y * stride + x] =
          static_cast<guchar>(static_cast<std::uint32_t>((x / 3 + y * (x % 3 + 1)) / 9) + (noise >> 27));
    }
  }
  EXPECT_TRUE(gdk_pixbuf_save(picture, path.c_str(), "jpeg", nullptr, "quality", "92", nullptr));
  g_object_unref(picture);
}

// Every program start shares these: its own data, cache and runtime folders, no session bus (a bus
// in a container stalls WebKit), no accessibility bus, plain rendering, the test switch.
fs::path prepare_root() {
  const fs::path root = fs::path(FENNOW_E2E_WORK_DIR);
  fs::remove_all(root);
  for (const char* folder : {"data", "cache", "runtime", "files", "launch"}) fs::create_directories(root / folder);
  fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  ::setenv("FENNOW_AUTOMATION", "1", 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
  return root;
}

// The visible windows titled like the program's (besides the main one, GTK may keep a popup that
// took the application's name).
std::vector<std::string> program_windows() {
  std::vector<std::string> windows;
  if (FILE* out = popen("xdotool search --onlyvisible --name '^Fennow$' 2>/dev/null", "r")) {
    char line[64] = {};
    while (std::fgets(line, sizeof line, out) != nullptr) windows.emplace_back(line, std::strcspn(line, "\n"));
    pclose(out);
  }
  return windows;
}

// Closes the windows as their close buttons do and waits for the program to end by itself.
void close_as_a_user(const WebDriver& driver) {
  const std::vector<std::string> windows = program_windows();
  ASSERT_FALSE(windows.empty());
  for (const std::string& window : windows) ASSERT_EQ(run_program({FENNOW_CLOSE_WINDOW, window}, {}, 10s), 0);
  ASSERT_TRUE(driver.wait_for_program_end(FENNOW_BINARY, 30s)) << "the program did not end after its window closed";
}

// True once the page and its bridge are up.
constexpr const char* kPageReady = "return !!(window.__fennow && window.webkit && document.readyState === 'complete');";

// Starts a batch from the page on the arguments given, without waiting for its answer.
constexpr const char* kStartBatch = R"(
  window.webkit.messageHandlers.fennow.postMessage(JSON.stringify({cmd: 'process_images', args: arguments[0]}));
  return true;)";

// The exit status the recorder (record_exit.sh) wrote once the program ended: empty when none came
// by `until`.
std::string recorded_exit(const fs::path& log, std::chrono::steady_clock::time_point until) {
  std::string status;
  while (status.empty() && std::chrono::steady_clock::now() < until) {
    std::ifstream written(log);
    std::getline(written, status);
    if (status.empty()) std::this_thread::sleep_for(20ms);
  }
  return status;
}

// Records every event the page receives, beside the page's own handlers.
constexpr const char* kRecordEvents = R"(
  if (!window.__seen) {
    window.__seen = [];
    const original = window.__fennow.dispatch.bind(window.__fennow);
    window.__fennow.dispatch = (name, payload) => { window.__seen.push([name, payload]); return original(name, payload); };
  }
  return true;)";

// A call through the page's message handler; resolves with the envelope, which arrives as its JSON
// text.
constexpr const char* kCall = R"(
  const [cmd, args, done] = arguments;
  window.webkit.messageHandlers.fennow.postMessage(JSON.stringify({cmd, args}))
    .then((reply) => done(typeof reply === 'string' ? JSON.parse(reply) : reply), (error) => done({thrown: String(error)}));)";

// The id of the program's visible window, once it shows (empty when it never does).
std::string wait_for_window_of(pid_t program) {
  for (int i = 0; i < 200; ++i) {
    const std::string search =
        "xdotool search --all --onlyvisible --pid " + std::to_string(program) + " --name Fennow 2>/dev/null";
    std::string window;
    if (FILE* out = popen(search.c_str(), "r")) {
      char line[64] = {};
      if (std::fgets(line, sizeof line, out) != nullptr) window = std::string(line, std::strcspn(line, "\n"));
      pclose(out);
    }
    if (!window.empty()) return window;
    std::this_thread::sleep_for(50ms);
  }
  return {};
}

class WindowE2e : public ::testing::Test {
 protected:
  static inline fs::path root;
  static inline std::unique_ptr<WebDriver> driver;

  static void SetUpTestSuite() {
    root = prepare_root();
    write_png(root / "files" / "start.png");
    start_program({(root / "files" / "start.png").string(), (root / "files" / "missing.png").string()});
  }

  static void start_program(const std::vector<std::string>& arguments) {
    static int starts = 0;
    driver = std::make_unique<WebDriver>(root / ("driver-" + std::to_string(++starts) + ".log"));
    driver->start(FENNOW_BINARY, arguments);
    ASSERT_TRUE(driver->wait_for(kPageReady));
    ASSERT_EQ(driver->execute(kRecordEvents), Json(true));
  }

  static void end_program() {
    if (!driver) return;
    driver->stop(FENNOW_BINARY);
    driver.reset();
  }

  static void TearDownTestSuite() { end_program(); }

  static Json call(const std::string& command, const Json& args = Json::object()) {
    return driver->execute_async(kCall, Json::array({command, args}));
  }
};

TEST_F(WindowE2e, CommandsAnswerThroughTheBridge) {
  EXPECT_EQ(call("app_info"),
            Json::parse(R"({"ok":true,"value":{"version":"0.1.4","heic":true,"supportedExtensions":)"
                        R"(["jpg","jpeg","jfif","png","webp","bmp","tif","tiff","gif","heic","heif"]}})"));
  EXPECT_EQ(call("startup_paths"), (Json{{"ok", true}, {"value", {(root / "files" / "start.png").string()}}}));
  EXPECT_EQ(call("App_info"), (Json{{"ok", false}, {"error", "Command App_info not found"}}));
  EXPECT_EQ(
      call("open_result", {{"path", "/nonexistent"}}),
      (Json{{"ok", false},
            {"error",
             "invalid args `reveal` for command `open_result`: command open_result missing required key reveal"}}));
  EXPECT_EQ(call("cancel_processing"), (Json{{"ok", true}, {"value", false}}));
  const Json expanded = call("expand_paths", {{"paths", {(root / "files").string()}}});
  ASSERT_EQ(expanded["ok"], true) << expanded;
  EXPECT_EQ(expanded["value"][0]["format"], "png");
  // An answer holding text beyond ASCII arrives as it was written.
  write_png(root / "named" / "Café ✓ 写真.png");
  const Json named = call("expand_paths", {{"paths", {(root / "named").string()}}});
  ASSERT_EQ(named["ok"], true) << named;
  EXPECT_EQ(named["value"][0]["relativePath"], "Café ✓ 写真.png");
  const Json diagnostics = call("export_diagnostics", {{"outputDir", (root / "files").string()}});
  EXPECT_EQ(diagnostics, (Json{{"ok", true}, {"value", (root / "files" / "fennow-diagnostics.txt").string()}}));
  EXPECT_EQ(call("check_for_update")["ok"], false);  // no network here: a plain failure text
  EXPECT_EQ(call("install_update", {{"path", (root / "files" / "start.png").string()}}),
            (Json{{"ok", false}, {"error", "No such file or directory (os error 2)"}}));  // no updates folder yet

  EXPECT_EQ(call("test_set_dialog_answer", {{"answer", {"/picked/a.png"}}}), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(
      call("open_dialog", {{"directory", false}, {"multiple", true}, {"title", nullptr}, {"filters", Json::array()}}),
      (Json{{"ok", true}, {"value", {"/picked/a.png"}}}));
  EXPECT_EQ(call("page_log", {{"level", "info"}, {"message", "e2e"}}), (Json{{"ok", true}, {"value", nullptr}}));
  // No file manager on the bus and no xdg-open: nothing could be started, and the page hears so.
  if (std::system("command -v xdg-open >/dev/null 2>&1") != 0) {
    EXPECT_EQ(call("open_result", {{"path", (root / "files" / "start.png").string()}, {"reveal", true}}),
              (Json{{"ok", false}, {"error", "Could not open result: No such file or directory (os error 2)"}}));
  }
}

// Every answer reaches the page with its members in the order the back end wrote them.
TEST_F(WindowE2e, AnswersKeepTheirMembersInOrder) {
  using Ordered = nlohmann::ordered_json;
  const auto keys = [](const Ordered& object) {
    std::vector<std::string> names;
    for (const auto& [name, value] : object.items()) names.push_back(name);
    return names;
  };
  write_png(root / "order" / "in.png");
  const Json options = {{"format", "jpeg"},       {"quality", 80},
                        {"targetBytes", nullptr}, {"resize", {{"mode", "none"}}},
                        {"metadata", "stripAll"}, {"background", "#ffffff"}};
  const std::string input = (root / "order" / "in.png").string();
  const Json calls = Json::array({
      {"app_info", Json::object()},
      {"startup_paths", Json::object()},
      {"expand_paths", {{"paths", {(root / "order").string()}}}},
      {"preview_image", {{"path", input}, {"options", options}}},
      {"process_images", test_support::process_images_args(Json::array({{{"path", input}, {"root", nullptr}}}), options,
                                                           root / "order-out")},
      {"cancel_processing", Json::object()},
      {"open_result", {{"path", "/nonexistent"}, {"reveal", false}}},
      {"export_diagnostics", {{"outputDir", (root / "order").string()}}},
      {"check_for_update", Json::object()},
      {"download_update", {{"manifest", "x"}}},
      {"install_update", {{"path", input}}},
  });
  const Json answers = driver->execute_async(R"(
    const [calls, done] = arguments;
    const results = [];
    (async () => {
      for (const [cmd, args] of calls) {
        const reply = await window.webkit.messageHandlers.fennow.postMessage(JSON.stringify({cmd, args}));
        // What the page's bridge makes of it, written back out in the object's own order.
        const text = typeof reply === 'string' ? reply : null;
        results.push({text, page: JSON.stringify(text !== null ? JSON.parse(text) : reply)});
      }
      done(results);
    })().catch((error) => done({thrown: String(error)}));)",
                                             Json::array({calls}));
  ASSERT_TRUE(answers.is_array()) << answers;
  ASSERT_EQ(answers.size(), calls.size());
  std::map<std::string, Ordered> sent;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string command = calls[i][0];
    SCOPED_TRACE(command);
    ASSERT_TRUE(answers[i]["text"].is_string()) << answers[i];
    const Ordered text = Ordered::parse(answers[i]["text"].get<std::string>());
    EXPECT_EQ(Ordered::parse(answers[i]["page"].get<std::string>()), text);  // equal members, in equal order
    EXPECT_EQ(keys(text), (std::vector<std::string>{"ok", text["ok"] ? "value" : "error"}));
    sent[command] = text;
  }
  EXPECT_EQ(keys(sent["app_info"]["value"]), (std::vector<std::string>{"version", "heic", "supportedExtensions"}));
  EXPECT_EQ(keys(sent["expand_paths"]["value"][0]),
            (std::vector<std::string>{"path", "root", "relativePath", "size", "format", "animated"}));
  EXPECT_EQ(keys(sent["preview_image"]["value"]),
            (std::vector<std::string>{"before", "after", "beforeBytes", "afterBytes", "width", "height", "sourceWidth",
                                      "sourceHeight", "format", "qualityUsed", "targetMet", "alphaFlattened"}));
  ASSERT_EQ(keys(sent["process_images"]["value"]), std::vector<std::string>{"results"});
  EXPECT_EQ(keys(sent["process_images"]["value"]["results"][0]),
            (std::vector<std::string>{"inputPath", "outputPath", "status", "inputBytes", "outputBytes", "width",
                                      "height", "sourceWidth", "sourceHeight", "format", "qualityUsed", "targetMet",
                                      "colorConverted", "alphaFlattened", "errorCode", "error", "durationMs"}));
}

// The process and every process it has started, and they theirs.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parent_of;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = read_text(entry.path() / "stat");
    std::istringstream fields(text.substr(text.rfind(')') + 1));  // the name may hold spaces
    std::string state;
    pid_t parent = 0;
    if (fields >> state >> parent) parent_of[std::stoi(name)] = parent;
  }
  std::vector<pid_t> tree = {root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parent_of) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

bool runs_program(pid_t pid, const std::string& needle) {
  return read_text("/proc/" + std::to_string(pid) + "/cmdline").find(needle) != std::string::npos;
}

// Started normally, the program opens no inspector to other processes, whatever WebKit's developer
// variables say: none of its processes listens on any TCP port.
TEST_F(WindowE2e, DeveloperVariablesOpenNoInspectorOutsideAutomation) {
  const fs::path runtime = root / "runtime-inspector";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const int http_port = free_port();
  const int inspector_port = free_port();
  const pid_t child = fork();
  if (child == 0) {
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::unsetenv("FENNOW_AUTOMATION");
    ::setenv("WEBKIT_INSPECTOR_HTTP_SERVER", ("127.0.0.1:" + std::to_string(http_port)).c_str(), 1);
    ::setenv("WEBKIT_INSPECTOR_SERVER", ("127.0.0.1:" + std::to_string(inspector_port)).c_str(), 1);
    execl(FENNOW_BINARY, FENNOW_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string window = wait_for_window_of(child);
  EXPECT_FALSE(window.empty());
  // An inspector would be listening before the page's web process starts.
  bool web_process = false;
  for (int i = 0; i < 600 && !web_process; ++i) {
    for (const pid_t pid : process_tree(child)) web_process = web_process || runs_program(pid, "WebProcess");
    if (!web_process) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(web_process) << "no web process started within 30 s";
  for (const pid_t pid : process_tree(child)) {
    EXPECT_EQ(listening_ports_of(pid), std::set<unsigned>{}) << "process " << pid;
  }
  if (!window.empty()) run_program({FENNOW_CLOSE_WINDOW, window}, {}, 10s);
  int status = -1;
  for (int i = 0; i < 400 && waitpid(child, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
}

TEST_F(WindowE2e, ABatchSendsEveryProgressEventBeforeItsAnswer) {
  Json items = Json::array();
  for (int i = 0; i < 20; ++i) {
    const fs::path input = root / "batch" / ("in" + std::to_string(i) + ".png");
    write_png(input);
    items.push_back({{"path", input.string()}, {"root", nullptr}});
  }
  const Json options = {{"format", "webp"},       {"quality", 80},
                        {"targetBytes", nullptr}, {"resize", {{"mode", "none"}}},
                        {"metadata", "stripAll"}, {"background", "#ffffff"}};
  const Json args = test_support::process_images_args(items, options, root / "batch-out");
  const Json order = driver->execute_async(R"(
    const [args, done] = arguments;
    window.__seen.length = 0;
    window.webkit.messageHandlers.fennow.postMessage(JSON.stringify({cmd: 'process_images', args}))
      .then((reply) => {
        const envelope = typeof reply === 'string' ? JSON.parse(reply) : reply;
        const progress = window.__seen.filter(([name]) => name === 'batch-progress');
        done({answer: envelope, progress: progress.map(([, p]) => [p.index, p.result ? p.result.status : null]),
              seenAfter: window.__seen.length});
      });)",
                                           Json::array({args}));
  ASSERT_EQ(order["answer"]["ok"], true) << order;
  EXPECT_EQ(order["answer"]["value"]["results"].size(), 20u);
  ASSERT_EQ(order["progress"].size(), 40u);  // a start and a result per image, all before the answer
  int finished = 0;
  for (const Json& event : order["progress"]) finished += event[1] == "done" ? 1 : 0;
  EXPECT_EQ(finished, 20);
  EXPECT_TRUE(fs::exists(root / "batch-out" / "in0.webp"));
}

TEST_F(WindowE2e, TheWindowOpensCentredAndKeepsItsMinimumSize) {
  const Json rect = driver->command("GET", "/window/rect", std::nullopt);
  EXPECT_EQ(rect["width"], 1100);
  EXPECT_EQ(rect["height"], 720);
  EXPECT_EQ(rect["x"], (1600 - 1100) / 2);
  EXPECT_EQ(rect["y"], (1000 - 720) / 2);
  const Json small = driver->command("POST", "/window/rect", Json{{"width", 500}, {"height", 400}});
  EXPECT_EQ(small["width"], 900);
  EXPECT_EQ(small["height"], 600);
  const Json large = driver->command("POST", "/window/rect", Json{{"width", 1300}, {"height", 900}});
  EXPECT_EQ(large["width"], 1300);  // no maximum
  driver->command("POST", "/window/rect", Json{{"x", 250}, {"y", 140}, {"width", 1100}, {"height", 720}});
}

TEST_F(WindowE2e, ThePolicyBlocksNetworkAccessAndInlineScripts) {
  const Json fetched = driver->execute_async(R"(
    const done = arguments[0];
    fetch('https://example.com/').then(() => done('allowed'), () => done('blocked'));)");
  EXPECT_EQ(fetched, "blocked");
  const Json inline_script = driver->execute_async(R"(
    const done = arguments[0];
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.body.append(script);
    setTimeout(() => done(window.__inlineRan === true), 100);)");
  EXPECT_EQ(inline_script, false);
  EXPECT_EQ(driver->execute("return location.origin;"), "fennow://localhost");
  EXPECT_EQ(driver->execute("location.href = 'https://example.com/'; return true;"), true);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(driver->execute("return location.href;"), "fennow://localhost/index.html");  // navigation refused
}

TEST_F(WindowE2e, DroppedFilesReachThePageAsPaths) {
  write_png(root / "drop" / "a b.png");
  write_png(root / "drop" / "ü.png");
  driver->execute("window.__seen.length = 0; return true;");
  const fs::path source_log = root / "drag-source.log";
  Background source({FENNOW_DRAG_SOURCE, (root / "drop" / "a b.png").string(), (root / "drop" / "ü.png").string()},
                    source_log);
  ASSERT_EQ(run_program({"xdotool", "search", "--sync", "--onlyvisible", "--name", "drag source"}, {}, 20s), 0);
  const auto pointer = [](int x, int y) {
    return run_program({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}, {}, 10s) == 0;
  };
  // Pressed on the source and moved past the drag threshold; each step waits for what the step
  // before it made happen, moving the pointer a little meanwhile as a hand would.
  ASSERT_TRUE(pointer(60, 60));
  ASSERT_EQ(run_program({"xdotool", "mousedown", "1"}, {}, 10s), 0);
  bool begun = false;
  for (int i = 0; i < 200 && !begun; ++i) {
    ASSERT_TRUE(pointer(80 + i % 2, 80));
    begun = read_text(source_log).find("drag-begin") != std::string::npos;
    if (!begun) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(begun) << "the drag did not begin";
  // Over the page until the window has accepted the drag (its answer reaches the source before the
  // release does).
  ASSERT_TRUE(pointer(400, 400));
  bool accepted = false;
  for (int i = 0; i < 200 && !accepted; ++i) {
    ASSERT_TRUE(pointer(800 + i % 2 * 10, 500));
    accepted =
        driver->execute("return window.__seen.some(([n, p]) => n === 'drag-drop' && p.kind === 'over');") == Json(true);
    if (!accepted) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(accepted) << "the window never saw the drag";
  EXPECT_EQ(run_program({"xdotool", "mouseup", "1"}, {}, 10s), 0);
  ASSERT_TRUE(driver->wait_for("return window.__seen.some(([n, p]) => n === 'drag-drop' && p.kind === 'drop');", 10s));
  const Json drops = driver->execute(
      "return window.__seen.filter(([n, p]) => n === 'drag-drop' && p.kind === 'drop').map(([, p]) => p.paths);");
  EXPECT_EQ(drops, Json::array({{(root / "drop" / "a b.png").string(), (root / "drop" / "ü.png").string()}}));
  EXPECT_EQ(driver->execute("return window.__seen[0][1].kind;"), "over");
}

TEST_F(WindowE2e, ASecondLaunchHandsItsPathsOverAndExits) {
  write_png(root / "launch" / "relative.png");
  driver->execute("window.__seen.length = 0; return true;");
  // One file named three ways from the launch's folder arrives as one path three times.
  EXPECT_EQ(run_program({FENNOW_BINARY, "relative.png", "./relative.png", "../launch/relative.png", "missing.png",
                         (root / "files" / "start.png").string()},
                        root / "launch", 20s),
            0);
  ASSERT_TRUE(driver->wait_for("return window.__seen.some(([n]) => n === 'open-paths');", 10s));
  const std::string relative = (root / "launch" / "relative.png").string();
  EXPECT_EQ(driver->execute("return window.__seen.find(([n]) => n === 'open-paths')[1];"),
            (Json{relative, relative, relative, (root / "files" / "start.png").string()}));
}

// The window as the display shows it, kept for a person to look at: no check. A capture that
// fails is tried again after a frame, a few times, and then only noted.
TEST_F(WindowE2e, KeepsAScreenshotOfTheWindow) {
  // Run alone, this comes right after the start: the page shows its queue, then paints it.
  EXPECT_TRUE(driver->wait_for("return !!document.querySelector('.file-row');", 30s));
  driver->execute_async(
      "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  const Json rect = driver->command("GET", "/window/rect", std::nullopt);
  ASSERT_TRUE(gdk_init_check(nullptr, nullptr));
  const fs::path artefact = fs::path(FENNOW_E2E_ARTIFACTS) / "shell-window.png";
  fs::create_directories(artefact.parent_path());
  for (int attempt = 1; attempt <= 4; ++attempt) {
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), rect["x"].get<int>(), rect["y"].get<int>(),
                                   rect["width"].get<int>(), rect["height"].get<int>());
    const bool kept = shot != nullptr && gdk_pixbuf_save(shot, artefact.c_str(), "png", nullptr, nullptr);
    if (shot != nullptr) g_object_unref(shot);
    if (kept) return;
    std::this_thread::sleep_for(attempt * 100ms);
  }
  std::printf("note: no screenshot of the window was kept after 4 tries\n");
}

// Closing the window ends the program with 0; in the sanitizer build this is also its leak check.
TEST_F(WindowE2e, ClosingTheWindowEndsTheProgramWithZero) {
  // The running instance must not take this launch over: a runtime folder of its own.
  const fs::path runtime = root / "runtime-close";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const pid_t child = fork();
  if (child == 0) {
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::unsetenv("FENNOW_AUTOMATION");
    execl(FENNOW_BINARY, FENNOW_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string window;
  for (int i = 0; i < 200 && window.empty(); ++i) {
    const std::string search =
        "xdotool search --all --onlyvisible --pid " + std::to_string(child) + " --name Fennow 2>/dev/null";
    if (FILE* out = popen(search.c_str(), "r")) {
      char line[64] = {};
      if (std::fgets(line, sizeof line, out) != nullptr) window = std::string(line, std::strcspn(line, "\n"));
      pclose(out);
    }
    if (window.empty()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(window.empty());
  std::this_thread::sleep_for(1s);  // let the page come up
  EXPECT_EQ(run_program({FENNOW_CLOSE_WINDOW, window}, {}, 10s), 0);
  int status = -1;
  for (int i = 0; i < 400 && waitpid(child, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the program did not end after its window was closed";
  }
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Last: it restarts the program. A setting changed just before closing is on disk when the program
// has ended, however long the storage takes to write it.
TEST_F(WindowE2e, LocalStorageSurvivesARestart) {
  driver->execute("localStorage.setItem('fennow.e2e', 'kept'); return true;");
  std::this_thread::sleep_for(100ms);
  close_as_a_user(*driver);
  end_program();
  start_program({});
  EXPECT_EQ(driver->execute("return localStorage.getItem('fennow.e2e');"), "kept");
}

// A size typed and never confirmed (no Tab, no Enter) is still there after the window is closed and
// the program started again.
TEST_F(WindowE2e, ATypedSizeSurvivesClosingTheWindow) {
  const std::string edge = "input[aria-label='Long edge (px)']";
  ASSERT_TRUE(driver->wait_for("return !!document.querySelector('.settings-panel select');", 20s));
  driver->execute(R"(
    const select = [...document.querySelectorAll('.settings-panel select')]
      .find((s) => [...s.options].some((o) => o.value === 'longEdge'));
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, 'longEdge');
    select.dispatchEvent(new Event('change', {bubbles: true}));
    return true;)");
  ASSERT_TRUE(driver->wait_for("return document.querySelector(\"" + edge + "\")?.value === '1920';"));
  const Json found = driver->command("POST", "/element", Json{{"using", "css selector"}, {"value", edge}});
  const std::string field = found["element-6066-11e4-a52e-4f735466cecf"];
  // Control+A selects what is there, then the digits replace it; the field keeps the focus. (The
  // driver lets a modifier go only at the end of a command.)
  driver->command("POST", "/element/" + field + "/value", Json{{"text", "\uE009a"}});
  driver->command("POST", "/element/" + field + "/value", Json{{"text", "1234"}});
  ASSERT_EQ(
      driver->execute("return [document.activeElement.getAttribute('aria-label'), document.activeElement.value];"),
      (Json{"Long edge (px)", "1234"}));
  close_as_a_user(*driver);
  end_program();
  start_program({(root / "files" / "start.png").string()});
  ASSERT_TRUE(driver->wait_for("return !!document.querySelector(\"" + edge + "\");", 20s));
  EXPECT_EQ(driver->execute("return document.querySelector(\"" + edge + "\").value;"), "1234");
  EXPECT_EQ(driver->execute("return JSON.parse(localStorage.getItem('fennow.image')).resize;"),
            (Json{{"mode", "longEdge"}, {"pixels", 1234}}));
}

// A user's road before closing the window: the silent update check, a WebP run, a JPEG run with a
// target size, a long run cancelled halfway, the language switched. The program must end with 0:
// no thread of it may still be ending while the exit handlers run.
TEST(WindowRoad, RunsOfEachKindThenClosingEndsWithZero) {
  const fs::path root = prepare_root();
  const fs::path exit_log = root / "exit.log";
  ::setenv("FENNOW_E2E_PROGRAM", FENNOW_BINARY, 1);
  ::setenv("FENNOW_E2E_EXIT_LOG", exit_log.c_str(), 1);
  write_photo(root / "road" / "photo-00.jpg");
  Json photos = Json::array();
  for (int i = 0; i < 16; ++i) {
    const fs::path photo = root / "road" / ("photo-" + std::to_string(i / 10) + std::to_string(i % 10) + ".jpg");
    if (i > 0) fs::copy_file(root / "road" / "photo-00.jpg", photo);
    photos.push_back({{"path", photo.string()}, {"root", nullptr}});
  }
  const auto some = [&photos](std::size_t count) {
    return Json(std::vector<Json>(photos.begin(), photos.begin() + static_cast<std::ptrdiff_t>(count)));
  };
  const auto options = [](const char* format, const Json& target_bytes) {
    return Json{{"format", format},
                {"quality", 80},
                {"targetBytes", target_bytes},
                {"resize", {{"mode", "none"}}},
                {"metadata", "stripAll"},
                {"background", "#ffffff"}};
  };

  WebDriver driver(root / "driver-road.log");
  driver.start(FENNOW_RECORD_EXIT, {});
  ASSERT_TRUE(driver.wait_for(kPageReady));
  ASSERT_EQ(driver.execute(kRecordEvents), Json(true));
  const auto call = [&driver](const std::string& command, const Json& args) {
    return driver.execute_async(kCall, Json::array({command, args}));
  };

  EXPECT_EQ(call("check_for_update", Json::object())["ok"], false);  // beside the page's own silent one
  const Json webp =
      call("process_images", test_support::process_images_args(some(3), options("webp", nullptr), root / "road-webp"));
  ASSERT_EQ(webp["ok"], true) << webp;
  const Json jpeg =
      call("process_images", test_support::process_images_args(some(2), options("jpeg", 150000), root / "road-jpeg"));
  ASSERT_EQ(jpeg["ok"], true) << jpeg;

  // The long run is cancelled once its first picture is done.
  driver.execute(R"(
    window.__seen.length = 0;
    window.__run = window.webkit.messageHandlers.fennow.postMessage(JSON.stringify({cmd: 'process_images', args: arguments[0]}))
      .then((reply) => typeof reply === 'string' ? JSON.parse(reply) : reply);
    return true;)",
                 Json::array({test_support::process_images_args(photos, options("jpeg", 150000), root / "road-long")}));
  EXPECT_TRUE(driver.wait_for(
      "return window.__seen.some(([name, progress]) => name === 'batch-progress' && !!progress.result);", 60s));
  EXPECT_EQ(call("cancel_processing", Json::object())["ok"], true);
  const Json cancelled = driver.execute_async("const done = arguments[0]; window.__run.then(done);");
  EXPECT_EQ(cancelled["ok"], true) << cancelled;

  // The language as the page's own control switches it.
  driver.execute(R"(
    const select = document.querySelector('.locale-control select');
    if (select) {
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, 'zh-CN');
      select.dispatchEvent(new Event('change', {bubbles: true}));
    }
    return true;)");
  std::this_thread::sleep_for(200ms);

  close_as_a_user(driver);
  // The recorder writes just after the program's end.
  const std::string status = recorded_exit(exit_log, std::chrono::steady_clock::now() + 10s);
  EXPECT_EQ(status, "0") << "the program's exit status (128 + N: ended by signal N)";
  driver.stop();
}

// The program's own process (not the recorder's shell that started it), once it runs.
pid_t program_process(const char* program = FENNOW_BINARY) {
  const fs::path binary = fs::canonical(program);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    if (fs::read_symlink(entry.path() / "exe", unreadable) == binary) return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

// A logout or Ctrl+C while a batch writes ends the program as closing its window does: the batch
// cancelled with no ".part" file left, the page's storage written, the exit status 0.
TEST(WindowSignals, AnEndingSignalLeavesAsClosingTheWindowDoes) {
  const fs::path root = prepare_root();
  ::setenv("FENNOW_E2E_PROGRAM", FENNOW_BINARY, 1);
  const std::vector<std::uint8_t> picture = test_support::noise_bmp(2400, 1600);
  const std::vector<fs::path> inputs = {root / "files" / "a.bmp", root / "files" / "b.bmp"};
  for (const fs::path& input : inputs) {
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
  }
  Json items = Json::array();
  for (std::size_t i = 0; i < 16; ++i) items.push_back({{"path", inputs[i % 2].string()}, {"root", nullptr}});
  const Json options = {{"format", "jpeg"},       {"quality", 95},
                        {"targetBytes", nullptr}, {"resize", {{"mode", "none"}}},
                        {"metadata", "stripAll"}, {"background", "#ffffff"}};

  const auto start = [](WebDriver& driver) {
    driver.start(FENNOW_RECORD_EXIT, {});
    return driver.wait_for(kPageReady);
  };
  std::string stored;  // what the run before stored last
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    const std::string name = ::sigabbrev_np(signal);
    SCOPED_TRACE(name);
    const fs::path exit_log = root / ("exit-" + name + ".log");
    ::setenv("FENNOW_E2E_EXIT_LOG", exit_log.c_str(), 1);
    const fs::path out = root / ("out-" + name);
    fs::create_directories(out);

    WebDriver driver(root / ("driver-" + name + ".log"));
    ASSERT_TRUE(start(driver));
    if (!stored.empty()) {
      EXPECT_EQ(driver.execute("return localStorage.getItem('fennow.e2e');"), stored);
    }
    driver.execute("localStorage.setItem('fennow.e2e', arguments[0]); return true;", Json::array({name}));
    stored = name;
    driver.execute(kStartBatch, Json::array({test_support::process_images_args(items, options, out)}));

    const pid_t program = program_process();
    ASSERT_GT(program, 0);
    ASSERT_TRUE(test_support::stop_while_a_part_file_exists(program, out, 120s)) << "no \".part\" file was seen";
    ::kill(program, signal);
    ::kill(program, SIGCONT);
    // The close path's limits, five seconds for the storage and five for the batch, twice over for a
    // loaded machine.
    const std::string status = recorded_exit(exit_log, std::chrono::steady_clock::now() + 20s);
    EXPECT_EQ(status, "0") << "the program's exit status (128 + N: ended by signal N; empty: still running)";
    EXPECT_FALSE(test_support::has_part_file(out));
    for (const fs::path& input : inputs) EXPECT_EQ(test_support::read_bytes(input), picture);
    driver.stop();
  }
  // The last run's storage too.
  WebDriver driver(root / "driver-last.log");
  ASSERT_TRUE(start(driver));
  EXPECT_EQ(driver.execute("return localStorage.getItem('fennow.e2e');"), stored);
  driver.stop(FENNOW_BINARY);
}

// The reading of its queue holds a batch a moment before it registers; a close that comes then
// (here: the batch is held there until the window has gone) still ends it. The batch is refused and
// writes nothing, and the program comes back from its run, inside the close path's limits, instead
// of waiting on a batch it never stopped and being ended by force.
TEST(WindowSignals, ABatchStartingAsTheWindowClosesIsRefused) {
  const fs::path root = prepare_root();
  const fs::path exit_log = root / "exit.log";
  const fs::path hold_log = root / "hold.log";
  ::setenv("FENNOW_E2E_PROGRAM", FENNOW_HELD_BATCH, 1);
  ::setenv("FENNOW_E2E_EXIT_LOG", exit_log.c_str(), 1);
  ::setenv("FENNOW_E2E_HOLD_LOG", hold_log.c_str(), 1);
  // Enough photos to write on for the whole wait of a close that did not stop them.
  write_photo(root / "files" / "photo.jpg");
  Json items = Json::array();
  for (int i = 0; i < 400; ++i) {
    const fs::path link = root / "files" / ("photo-" + std::to_string(i) + ".jpg");
    fs::create_hard_link(root / "files" / "photo.jpg", link);
    items.push_back({{"path", link.string()}, {"root", nullptr}});
  }
  const Json options = {{"format", "jpeg"},       {"quality", 80},
                        {"targetBytes", nullptr}, {"resize", {{"mode", "none"}}},
                        {"metadata", "stripAll"}, {"background", "#ffffff"}};
  const fs::path out = root / "out";
  const auto lines = [&hold_log] {
    std::vector<std::string> read;
    std::ifstream log(hold_log);
    for (std::string line; std::getline(log, line);) read.push_back(line);
    return read;
  };

  WebDriver driver(root / "driver-held.log");
  driver.start(FENNOW_RECORD_EXIT, {});
  ASSERT_TRUE(driver.wait_for(kPageReady));
  driver.execute(kStartBatch, Json::array({test_support::process_images_args(items, options, out)}));
  const auto held_by = std::chrono::steady_clock::now() + 60s;
  while (lines().empty() && std::chrono::steady_clock::now() < held_by) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(lines(), std::vector<std::string>{"held"});
  const pid_t program = program_process(FENNOW_HELD_BATCH);
  ASSERT_GT(program, 0);

  const auto closed = std::chrono::steady_clock::now();
  ::kill(program, SIGTERM);
  // The window's close has run once the page's network process has ended: that comes after the
  // window and its view are gone. Only then does the batch go on.
  const auto network_running = [program] {
    for (const pid_t pid : process_tree(program)) {
      if (runs_program(pid, "NetworkProcess")) return true;
    }
    return false;
  };
  while (network_running() && std::chrono::steady_clock::now() < closed + 20s) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(network_running()) << "the page's network process did not end";
  std::ofstream(hold_log.string() + ".go").put('\n');

  // The close path's limits, five seconds for the storage and five for the batch, twice over for a
  // loaded machine.
  const std::string status = recorded_exit(exit_log, closed + 20s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed);
  std::printf("the program ended %lld ms after the signal\n", static_cast<long long>(took.count()));
  EXPECT_EQ(status, "0") << "the program's exit status (128 + N: ended by signal N; empty: still running)";
  EXPECT_EQ(lines(), (std::vector<std::string>{"held", "released", "returned"}))
      << "without \"returned\" the program was ended by force";
  std::size_t written = 0;
  std::error_code absent;
  for (const auto& entry : fs::directory_iterator(out, absent)) {
    ++written;
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  }
  EXPECT_EQ(written, 0u) << "outputs written after the window had closed";
  driver.stop();
}

}  // namespace
}  // namespace fennow::e2e
