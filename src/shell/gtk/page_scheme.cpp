/*
 * Serves the page's own URI scheme from the embedded assets. Each request's URI is looked up with
 * serve_asset. A found asset is answered with status 200, its content type and its headers, and
 * its body is streamed from memory; anything else gets a not-found error. The scheme is also
 * registered as secure and CORS-enabled. WebKit keeps only a raw pointer to the AppContext, so the
 * context must outlive the web context.
 */
#include "gtk/page_scheme.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "callback_guard.hpp"
#include "gtk/gtk_handles.hpp"
#include "page_assets.hpp"

namespace fennow::shell {

namespace {

using Body = std::vector<std::uint8_t>;

// The bytes stay where the asset was decompressed; GLib frees them with the last reference.
GBytesPtr bytes_of(Body body) {
  // The vector moves to the heap so its buffer stays put. GLib borrows that buffer and calls
  // free_body with the vector's address when the last reference goes, which deletes the vector and
  // its bytes.
  auto owned = std::make_unique<Body>(std::move(body));
  const auto free_body = [](gpointer data) { std::unique_ptr<Body> adopted(static_cast<Body*>(data)); };
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), free_body, owned.get());
  // Released only once the GBytes exists, so the vector always has exactly one owner.
  owned.release();  // freed by free_body now
  return GBytesPtr(bytes);
}

void finish_not_found(WebKitURISchemeRequest* request) {
  const GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found"));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// Answers the request (an unknown path is not found); `finished` says once nothing more may answer it.
void answer_scheme_request(WebKitURISchemeRequest* request, const AppContext& context, bool& finished) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A null URI is treated like an unknown path.
  std::optional<AssetResponse> asset =
      uri != nullptr ? serve_asset(*context.assets, context.content_security_policy, uri) : std::nullopt;
  if (!asset) {
    // Set before finishing, so the fallback in on_scheme_request does not finish the request a
    // second time.
    finished = true;
    return finish_not_found(request);
  }
  const GBytesPtr bytes = bytes_of(std::move(asset->body));
  const GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  const GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : asset->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  finished = true;
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  static CallbackSite site("a page request");
  bool finished = false;
  // A request left unfinished would keep the page waiting for ever.
  if (!guarded(site, [&] { answer_scheme_request(request, *static_cast<const AppContext*>(data), finished); }) &&
      !finished) {
    // Reached only when answering failed before the request was finished; a request that already
    // finished is left alone.
    finish_not_found(request);
  }
}

}  // namespace

void register_page_scheme(WebKitWebContext* web_context, const AppContext& context) {
  // The scheme name is copied into a std::string for its terminating null. The destroy notify is
  // null, so WebKit never frees the context.
  webkit_web_context_register_uri_scheme(web_context, std::string(kScheme).c_str(), on_scheme_request,
                                         const_cast<AppContext*>(&context), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // As a secure scheme its pages are treated like HTTPS pages; as a CORS-enabled one, cross-origin
  // fetches to it follow CORS rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
}

}  // namespace fennow::shell
