// The program's one set of HTTPS client settings and the two requests its
// callers make (a GET and a form-encoded POST).
//
// Every request uses a fresh libcurl handle: nothing is shared or kept
// between calls. Only https is spoken, also on redirects (at most 5); no
// proxy is used, whatever the environment says; server certificates are
// always verified, against root authorities that were compiled into the
// program (never the system's store). The product code has no way to change
// the trust or a host at run time; tests build an agent over their own test
// authority with http_agent_trusting and pass loopback addresses as URLs.
//
// Thread safety: every function may be called from any thread; an agent is
// a plain value and may be shared.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/user_error.h"

namespace kestrava {

struct HttpAgent {
  std::string user_agent;             // "KestravaCompanion/" + version
  long connect_timeout_seconds = 10;
  long deadline_seconds = 120;        // from the start to the end of reading the answer
  long max_redirects = 5;
  std::string_view trusted_roots_pem;  // must outlive every request made with the agent
};

// The settings with the compiled-in root authorities.
HttpAgent http_agent();
// The same settings, trusting only the given PEM authorities.
HttpAgent http_agent_trusting(std::string_view roots_pem);
// The root authorities compiled into the program (PEM text).
std::string_view embedded_root_authorities();

struct HttpResponse {
  long status = 0;       // always below 400: other statuses are failures
  std::string body;      // at most the caller's cap, raw bytes
  bool over_cap = false; // more bytes followed the cap and were not read
};

using HttpHeaders = std::vector<std::string>;  // "Name: value"
using FormFields = std::vector<std::pair<std::string, std::string>>;

// Percent-encodes names and values (everything but A-Z a-z 0-9 - . _ ~).
std::string form_encode(const FormFields& fields);

// A failed request (no connection, TLS, timeout, a refused redirect, status
// 400 or above) answers an error naming the URL and the reason. At most
// body_cap bytes of the body are read.
Result<HttpResponse> http_get(const HttpAgent& agent, const std::string& url, size_t body_cap,
                              const HttpHeaders& headers = {});
// Where a failed GET stopped: before a good status arrived (no connection,
// TLS, timeout, a refused redirect, status 400 or above), or afterwards,
// while the body was being read (the answer cut short, or the deadline
// passing mid-body). The error is the same text http_get gives.
enum class HttpStage { request, reading };
struct HttpFailure {
  HttpStage stage = HttpStage::request;
  UserError error;
};
std::expected<HttpResponse, HttpFailure> http_get_staged(const HttpAgent& agent, const std::string& url,
                                                         size_t body_cap, const HttpHeaders& headers = {});
// Sends the form with "Content-Type: application/x-www-form-urlencoded".
Result<HttpResponse> http_post_form(const HttpAgent& agent, const std::string& url,
                                    const FormFields& form, size_t body_cap,
                                    const HttpHeaders& headers = {});

}  // namespace kestrava
