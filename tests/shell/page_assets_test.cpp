#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app_config.hpp"
#include "page_assets.hpp"
#include "shell_test_support.hpp"

namespace fennow::shell {
namespace {

namespace fs = std::filesystem;

// A program's exit status (-1 when a signal ended it), run without a shell.
int run(const std::vector<std::string>& arguments) {
  // The pointers point into arguments' strings, which must outlive the spawn. A null entry ends
  // the list, as g_spawn_sync requires.
  std::vector<gchar*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<gchar*>(argument.c_str()));
  argv.push_back(nullptr);
  gint wait_status = 0;
  GError* error = nullptr;
  // Without G_SPAWN_SEARCH_PATH, the first argument is used as a path and not looked up on PATH.
  // Output is discarded and the environment inherited.
  if (!g_spawn_sync(nullptr, argv.data(), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                    nullptr, nullptr, &wait_status, &error)) {
    // A program that cannot be started is recorded as a test failure and reported as -1, like a
    // signal.
    ADD_FAILURE() << arguments[0] << ": " << error->message;
    g_error_free(error);
    return -1;
  }
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

// The hash source of a file from the openssl command's digest: a second opinion on the embed
// tool's, not a copy of it.
std::string openssl_hash_source(const fs::path& file, const fs::path& scratch) {
  const fs::path digest_file = scratch / "digest";
  // -binary writes the raw digest, which is then base64-encoded below. The digest file is
  // overwritten on each call.
  EXPECT_EQ(run({FENNOW_OPENSSL_COMMAND, "dgst", "-sha256", "-binary", "-out", digest_file.string(), file.string()}), 0)
      << file;
  const std::string digest = testing::read_file(digest_file);
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(digest.data()), digest.size());
  std::string source = std::string("'sha256-") + encoded + "'";
  g_free(encoded);
  return source;
}

// The extension is the last one only, so a.js.map counts as ".map" and is no script. The
// comparison is case-sensitive.
bool is_script(const fs::path& path) { return path.extension() == ".js" || path.extension() == ".mjs"; }

// Built once, from the embedded hash list, before any test runs.
const std::string kPolicy = page_security_policy(embedded_page_assets().script_hash_sources);

TEST(PageAssets, ServesEveryFileOfThePageByteForByte) {
  const fs::path dist = FENNOW_PAGE_DIST;
  std::size_t files = 0;
  std::vector<fs::path> scripts;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    if (is_script(entry.path())) scripts.push_back(entry.path());
    // The address of each file is "/" followed by its path relative to the build folder, with
    // forward slashes.
    const std::string path = "/" + fs::relative(entry.path(), dist).generic_string();
    const auto served = serve_asset(embedded_page_assets(), kPolicy, "fennow://localhost" + path);
    ASSERT_TRUE(served) << path;
    const std::string source = testing::read_file(entry.path());
    EXPECT_EQ(std::string(served->body.begin(), served->body.end()), source) << path;
    EXPECT_EQ(served->headers.front(), std::make_pair(std::string("Content-Type"), served->content_type));
  }
  // Equal counts mean nothing is embedded beyond the build's regular files.
  EXPECT_EQ(files, embedded_page_assets().files.size());
  // Every script of the page, by its path.
  std::sort(scripts.begin(), scripts.end());
  const testing::ScratchDir scratch;
  std::string hashes;
  for (const fs::path& script : scripts) {
    hashes += (hashes.empty() ? "" : " ") + openssl_hash_source(script, scratch.path());
  }
  EXPECT_FALSE(scripts.empty());
  EXPECT_EQ(std::string(embedded_page_assets().script_hash_sources), hashes);
}

// The tool on a small page: every file in path order with its size, the hash source of every
// script (.js and .mjs, wherever it lies) in path order, nothing for other files.
TEST(EmbedAssetsTool, ListsFilesAndScriptHashesInPathOrder) {
  const testing::ScratchDir page;
  // Written out of order, so the folder's own order is unlikely to be the path order.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"z.js", "document.title = \"z\";\n"},     {"style.css", "body{}"},
      {"assets/b.mjs", "export const b = 2;\n"}, {"index.html", "<!doctype html>"},
      {"assets/a.js", "console.log(\"a\");\n"},  {"assets/a.js.map", "{}"},
  };
  for (const auto& [name, text] : files) testing::write_file(page.path() / name, text);
  const testing::ScratchDir scratch;
  const fs::path output = scratch.path() / "assets.cpp";
  // Sizes are byte counts; "document.title = \"z\";\n" is 22 bytes. Entries are listed in path
  // order ("/assets/a.js" before "/assets/a.js.map" before "/assets/b.mjs"), whatever order they
  // were written in.
  ASSERT_EQ(run({FENNOW_EMBED_ASSETS, page.path().string(), output.string()}), 0);
  const std::string generated = testing::read_file(output);
  fs::remove(output);

  std::vector<std::string> listed;
  const std::regex entry(R"re(EmbeddedAsset\{"([^"]*)", kAsset\d+, (\d+)\})re");
  for (auto it = std::sregex_iterator(generated.begin(), generated.end(), entry); it != std::sregex_iterator(); ++it) {
    listed.push_back((*it)[1].str() + " " + (*it)[2].str());
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"/assets/a.js 18", "/assets/a.js.map 2", "/assets/b.mjs 20",
                                              "/index.html 15", "/style.css 6", "/z.js 22"}));
  // Digests by the openssl command.
  EXPECT_NE(generated.find("PageAssets assets{kFiles, \"'sha256-+T/Sj1RGjcSdl+JooujvA2K0LmkdDptFT16a+n97JZM=' "
                           "'sha256-tdVGdT0zcJ3/UIpvLC5Uf0MiZ/uwW2jT2nT6X3van3o=' "
                           "'sha256-Ew72wNwuW0YeloaFEitIFNrz5gNIwVOj8/PHqAKyYCY='\"}"),
            std::string::npos)
      << generated.substr(generated.find("PageAssets assets"));

  // A folder that is no page build is refused.
  fs::remove(page.path() / "index.html");
  // Without index.html the tool exits with 1. The output was removed beforehand, so its absence
  // shows nothing was written.
  EXPECT_EQ(run({FENNOW_EMBED_ASSETS, page.path().string(), output.string()}), 1);
  EXPECT_FALSE(fs::exists(output));
}

TEST(PageAssets, SendsThePolicyWithTheScriptHashOnlyWithThePage) {
  // The root address is answered with the HTML page.
  const auto page = serve_asset(embedded_page_assets(), kPolicy, "fennow://localhost/");
  ASSERT_TRUE(page);
  const std::string hashes(embedded_page_assets().script_hash_sources);
  // The headers are compared in order, and script-src ends with the embedded hash sources.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Content-Type", "text/html; charset=utf-8"},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-cache"},
      {"Content-Security-Policy",
       "default-src 'self' customprotocol: asset:; img-src 'self' asset: http://asset.localhost data: blob:; "
       "style-src 'self' 'unsafe-inline'; font-src 'self' data:; connect-src ipc: http://ipc.localhost; "
       "script-src 'self' " +
           hashes}};
  EXPECT_EQ(page->headers, expected);
  for (const EmbeddedAsset& asset : embedded_page_assets().files) {
    // Only non-HTML files are checked, and none of them carries the policy.
    if (asset.path.ends_with(".html")) continue;
    const auto other = serve_asset(embedded_page_assets(), kPolicy, "fennow://localhost" + std::string(asset.path));
    ASSERT_TRUE(other);
    for (const auto& header : other->headers) EXPECT_NE(header.first, "Content-Security-Policy") << asset.path;
  }
}

TEST(PageAssets, MediaTypesAndUnknownAddresses) {
  const std::vector<std::pair<std::string, std::string>> types = {{"/index.html", "text/html; charset=utf-8"},
                                                                  {"/a/b.js", "text/javascript; charset=utf-8"},
                                                                  {"/x.css", "text/css; charset=utf-8"},
                                                                  {"/i.svg", "image/svg+xml"},
                                                                  {"/f.woff2", "font/woff2"},
                                                                  {"/p.png", "image/png"},
                                                                  {"/noext", "application/octet-stream"},
                                                                  {"/x.js.map", "application/octet-stream"}};
  for (const auto& [path, type] : types) EXPECT_EQ(media_type_for(path), type) << path;

  for (const std::string uri :
       {"fennow://localhost/missing.js", "fennow://evil/index.html", "fennow://localhost.evil/index.html",
        "fennow://localhost:80/index.html", "https://localhost/index.html", "fennow://localhost/../index.html"}) {
    EXPECT_FALSE(serve_asset(embedded_page_assets(), kPolicy, uri)) << uri;
  }
  // The query and the fragment are ignored when the file is found.
  EXPECT_TRUE(serve_asset(embedded_page_assets(), kPolicy, "fennow://localhost/index.html?x=1#top"));
}

}  // namespace
}  // namespace fennow::shell
