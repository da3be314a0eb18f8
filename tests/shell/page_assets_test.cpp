#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app_config.hpp"
#include "page_assets.hpp"
#include "shell_test_support.hpp"

namespace fennow::shell {
namespace {

namespace fs = std::filesystem;

std::string sha256_source(const std::string& bytes) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* encoded = g_base64_encode(digest, length);
  std::string source = std::string("'sha256-") + encoded + "'";
  g_free(encoded);
  return source;
}

const std::string kPolicy = page_security_policy(embedded_page_assets().script_hash_sources);

TEST(PageAssets, ServesEveryFileOfThePageByteForByte) {
  const fs::path dist = FENNOW_PAGE_DIST;
  std::size_t files = 0;
  std::string hashes;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string path = "/" + fs::relative(entry.path(), dist).generic_string();
    const auto served = serve_asset(embedded_page_assets(), kPolicy, "fennow://localhost" + path);
    ASSERT_TRUE(served) << path;
    const std::string source = testing::read_file(entry.path());
    EXPECT_EQ(std::string(served->body.begin(), served->body.end()), source) << path;
    EXPECT_EQ(served->headers.front(), std::make_pair(std::string("Content-Type"), served->content_type));
    if (entry.path().extension() == ".js") hashes += (hashes.empty() ? "" : " ") + sha256_source(source);
  }
  EXPECT_EQ(files, embedded_page_assets().files.size());
  EXPECT_EQ(std::string(embedded_page_assets().script_hash_sources), hashes);
}

TEST(PageAssets, SendsThePolicyWithTheScriptHashOnlyWithThePage) {
  const auto page = serve_asset(embedded_page_assets(), kPolicy, "fennow://localhost/");
  ASSERT_TRUE(page);
  const std::string hashes(embedded_page_assets().script_hash_sources);
  ASSERT_EQ(hashes.size() % 54, 53u);  // each 'sha256-…' source is 53 characters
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
  EXPECT_EQ(std::string(kSecurityPolicy).size(), 195u);
  for (const EmbeddedAsset& asset : embedded_page_assets().files) {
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
  EXPECT_TRUE(serve_asset(embedded_page_assets(), kPolicy, "fennow://localhost/index.html?x=1#top"));
}

}  // namespace
}  // namespace fennow::shell
