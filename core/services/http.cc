/*
 * Runs each HTTPS request through perform, which sets up a new libcurl handle, sends the request
 * and sorts the outcome into a response or a failure with its stage. The public calls are thin:
 * http_get and http_post_form drop the stage through unstaged, while http_get_staged keeps it. The
 * body arrives through write_body, which fills the response's string up to the cap and stops the
 * transfer beyond it. libcurl's global setup runs once, before the first handle is made. An agent
 * only borrows its root authorities.
 */
#include "core/services/http.h"

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/base/build_config.h"

// The roots embedded by cmake/ca_bundle.cmake (NUL-terminated).
extern "C" const char kestrava_ca_bundle_data[];
extern "C" const uint64_t kestrava_ca_bundle_size;

namespace kestrava {
namespace {

// Requests may start on several threads at once; call_once makes the later ones wait until the
// first has finished the global setup.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Links write_body to the caller's string for one transfer. The body must start no longer than
// cap, or the room computed there would wrap around.
struct BodySink {
  std::string* body;
  size_t cap;
  bool over_cap = false;
};

// libcurl takes a return other than the byte count as an error. With cap 10, an 11-byte chunk
// stores 10 bytes, sets over_cap and returns 0; a chunk of exactly 10 returns 10 and the transfer
// goes on.
size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t bytes = size * count;
  const size_t room = sink->cap - sink->body->size();
  if (bytes > room) {
    sink->body->append(data, room);
    sink->over_cap = true;
    return 0;  // stops the transfer: nothing past the cap is read
  }
  sink->body->append(data, bytes);
  return bytes;
}

// Applies the fixed settings; false when libcurl refuses one of them, so a
// request never goes out with a weaker setting than intended.
bool apply_settings(CURL* curl, const HttpAgent& agent, curl_slist* headers, char* error_buffer) {
  // CURL_BLOB_COPY makes libcurl keep its own copy, so this local may go out of scope before the
  // transfer runs.
  curl_blob roots{const_cast<char*>(agent.trusted_roots_pem.data()), agent.trusted_roots_pem.size(),
                  CURL_BLOB_COPY};
  const CURLcode codes[] = {
      curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer),
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L),
      curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.user_agent.c_str()),
      curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, agent.connect_timeout_seconds),
      curl_easy_setopt(curl, CURLOPT_TIMEOUT, agent.deadline_seconds),
      curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https"),
      curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https"),
      curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L),
      curl_easy_setopt(curl, CURLOPT_MAXREDIRS, agent.max_redirects),
      // An empty proxy disables proxies, including those named by the
      // environment's *_proxy variables.
      curl_easy_setopt(curl, CURLOPT_PROXY, ""),
      curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 100L),
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L),
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L),
      // No built-in CA file or folder: only the given roots count.
      curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr),
      curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr),
      curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &roots),
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers),
  };
  for (const CURLcode code : codes) {
    if (code != CURLE_OK) return false;
  }
  return true;
}

using Staged = std::expected<HttpResponse, HttpFailure>;

std::unexpected<HttpFailure> failed(HttpStage stage, std::string text) {
  return std::unexpected(HttpFailure{stage, user_error(std::move(text))});
}

Staged perform(const HttpAgent& agent, const std::string& url, const std::string* post_body,
               size_t body_cap, HttpHeaders headers) {
  const auto fail = [](std::string text) { return failed(HttpStage::request, std::move(text)); };
  global_init_once();
  const std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail(url + ": the HTTP client could not be set up");
  if (agent.trusted_roots_pem.empty()) return fail(url + ": no trusted root authorities");

  // A large POST would otherwise wait for "100 Continue" first.
  if (post_body) headers.push_back("Expect:");
  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  for (const auto& header : headers) {
    // curl_slist_append returns null on failure and leaves the old list alone, so ownership moves
    // only after success. release comes before reset because the grown list begins with the same
    // nodes; reset alone would free them.
    curl_slist* grown = curl_slist_append(header_list.get(), header.c_str());
    if (!grown) return fail(url + ": the HTTP client could not be set up");
    header_list.release();
    header_list.reset(grown);
  }

  // Starts zeroed, so an empty first byte later means that libcurl wrote no detail and the general
  // text for the code is used.
  char error_buffer[CURL_ERROR_SIZE] = {};
  HttpResponse response;
  BodySink sink{&response.body, body_cap};
  if (!apply_settings(curl.get(), agent, header_list.get(), error_buffer) ||
      curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str()) != CURLE_OK ||
      curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_body) != CURLE_OK ||
      curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink) != CURLE_OK) {
    return fail(url + ": the HTTP client could not be set up");
  }
  // libcurl does not copy POSTFIELDS: post_body must stay unchanged until the transfer ends. The
  // explicit size keeps a NUL byte from ending the body early.
  if (post_body) {
    if (curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(post_body->size())) != CURLE_OK ||
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, post_body->c_str()) != CURLE_OK) {
      return fail(url + ": the HTTP client could not be set up");
    }
  }

  const CURLcode result = curl_easy_perform(curl.get());
  // Read after failures too; it stays 0 when no answer came, which puts the failure in the request
  // stage.
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
  // Stopping at the cap shows up as CURLE_WRITE_ERROR; with over_cap set it counts as success with
  // a shortened body.
  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && sink.over_cap)) {
    std::string reason = error_buffer[0] ? error_buffer : curl_easy_strerror(result);
    // A good final status was read, so the failure came in the body.
    const bool reading = response.status >= 200 && response.status < 300;
    return failed(reading ? HttpStage::reading : HttpStage::request, url + ": " + reason);
  }
  // Checked after the cap case, so a 404 with an oversized body still fails. A status from 300 to
  // 399 that libcurl did not follow is returned as a response.
  if (response.status >= 400) {
    return fail(url + ": the server answered with status " + std::to_string(response.status));
  }
  response.over_cap = sink.over_cap;
  return response;
}

}  // namespace

std::string_view embedded_root_authorities() {
  return std::string_view(kestrava_ca_bundle_data, kestrava_ca_bundle_size);
}

HttpAgent http_agent() { return http_agent_trusting(embedded_root_authorities()); }

HttpAgent http_agent_trusting(std::string_view roots_pem) {
  HttpAgent agent;
  agent.user_agent = "KestravaCompanion/" + std::string(kVersion);
  agent.trusted_roots_pem = roots_pem;
  return agent;
}

std::string form_encode(const FormFields& fields) {
  global_init_once();
  std::string out;
  const auto escape = [](const std::string& text) {
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    std::string result = escaped ? escaped : "";
    curl_free(escaped);
    return result;
  };
  for (const auto& [name, value] : fields) {
    // Holds for an empty first name too: its "=" is already in out, so the next field still gets
    // its "&".
    if (!out.empty()) out += '&';
    out += escape(name);
    out += '=';
    out += escape(value);
  }
  return out;
}

namespace {
Result<HttpResponse> unstaged(Staged staged) {
  if (!staged) return std::unexpected(std::move(staged.error().error));
  return std::move(*staged);
}
}  // namespace

Result<HttpResponse> http_get(const HttpAgent& agent, const std::string& url, size_t body_cap,
                              const HttpHeaders& headers) {
  return unstaged(perform(agent, url, nullptr, body_cap, headers));
}

std::expected<HttpResponse, HttpFailure> http_get_staged(const HttpAgent& agent, const std::string& url,
                                                         size_t body_cap, const HttpHeaders& headers) {
  return perform(agent, url, nullptr, body_cap, headers);
}

Result<HttpResponse> http_post_form(const HttpAgent& agent, const std::string& url,
                                    const FormFields& form, size_t body_cap,
                                    const HttpHeaders& headers) {
  const std::string body = form_encode(form);
  HttpHeaders all = headers;
  all.push_back("Content-Type: application/x-www-form-urlencoded");
  return unstaged(perform(agent, url, &body, body_cap, std::move(all)));
}

}  // namespace kestrava
