// kestrava-page-server: serves the embedded page over loopback HTTP for
// browser tests, and routes the page's command calls to the real dispatcher
// with scripted dialogs. Test-only; never part of the product.
//
//   GET  /KEY                the embedded asset (HTML pages with the page's policy)
//   POST /invoke/NAME        body: the JSON arguments -> {"ok": V} or {"error": T}
//   POST /dialog             body: a JSON array of answers for coming dialogs
//   GET  /dialog_log         the dialogs opened so far (and clears the log)
//
// Prints the port it listens on as the first line of standard output.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/commands/dispatch.h"
#include "app/modes.h"
#include "app/shell/app_context.h"
#include "tests/support/fake_game.h"
#include "tests/support/scripted_dialogs.h"

namespace {

using nlohmann::json;
using namespace kestrava;

struct HttpRequest {
  std::string method;
  std::string path;
  std::string body;
};

bool read_request(int fd, HttpRequest& request) {
  std::string data;
  char buffer[8192];
  size_t header_end = std::string::npos;
  while (header_end == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<size_t>(n));
    header_end = data.find("\r\n\r\n");
    if (data.size() > (1 << 20)) return false;
  }
  const std::string head = data.substr(0, header_end);
  const size_t line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = line.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  request.method = line.substr(0, sp1);
  request.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t length = 0;
  for (size_t pos = line_end; pos != std::string::npos && pos < head.size();) {
    const size_t next = head.find("\r\n", pos + 2);
    std::string header = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    for (auto& c : header) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (header.rfind("content-length:", 0) == 0) length = std::stoul(header.substr(15));
    pos = next;
  }
  request.body = data.substr(header_end + 4);
  while (request.body.size() < length) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    request.body.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

void send_response(int fd, int status, std::string_view type, const std::string& body,
                   const std::string& extra_headers = "") {
  const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Bad Request";
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + std::string(type) +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nCache-Control: no-store\r\n" +
                    extra_headers + "Connection: close\r\n\r\n" + body;
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

json reply_json(const Reply& reply) {
  if (reply.ok) return json{{"ok", reply.value}};
  return json{{"error", reply.error}};
}

class Server {
 public:
  explicit Server(std::string origin) : origin_(std::move(origin)) {}

  void handle(int fd) {
    HttpRequest request;
    if (!read_request(fd, request)) {
      ::close(fd);
      return;
    }
    if (request.method == "POST" && request.path.rfind("/invoke/", 0) == 0) {
      invoke(fd, request.path.substr(8), request.body);
    } else if (request.method == "POST" && request.path == "/dialog") {
      dialogs_.queue(json::parse(request.body, nullptr, false));
      send_response(fd, 200, "application/json", "null");
    } else if (request.method == "GET" && request.path == "/dialog_log") {
      send_response(fd, 200, "application/json", dialogs_.take_log().dump());
    } else if (request.method == "GET") {
      serve_asset(fd, request.path == "/" ? "/index.html" : request.path);
    } else {
      send_response(fd, 400, "text/plain", "bad request");
    }
    ::close(fd);
  }

 private:
  void invoke(int fd, const std::string& name, const std::string& body) {
    json args = body.empty() ? json::object() : json::parse(body, nullptr, false);
    if (args.is_discarded()) args = json::object();
    auto promise = std::make_shared<std::promise<json>>();
    auto future = promise->get_future();
    Request request{name, args, &dialogs_, [promise](const Reply& reply) { promise->set_value(reply_json(reply)); }};
    if (!dispatch_command(app_, std::move(request))) {
      promise->set_value(json{{"error", command_not_found_text(name)}});
    }
    send_response(fd, 200, "application/json", future.get().dump(-1, ' ', false, json::error_handler_t::replace));
  }

  void serve_asset(int fd, const std::string& key) {
    const ServedFile file = serve_app_path(context_, key);
    std::string headers;
    if (!file.csp.empty()) {
      // This server stands where the window's command channel is.
      std::string csp = file.csp;
      const std::string ipc = "http://ipc.localhost";
      if (const size_t at = csp.find(ipc); at != std::string::npos) csp.replace(at, ipc.size(), origin_);
      headers = "Content-Security-Policy: " + csp + "\r\n";
    }
    send_response(fd, file.status, file.content_type, file.body, headers);
  }

  std::string origin_;
  AppContext context_ = make_app_context();
  App app_;
  ScriptedDialogs dialogs_;
};

}  // namespace

int main(int argc, char** argv) {
  kestrava::testing::use_fake_game_from_environment();
  // Like the program, this server is also the Steam child process.
  if (argc >= 2 && std::string(argv[1]) == "--steam-helper") {
    return steam_helper_main(std::vector<std::string>(argv + 2, argv + argc));
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0) {
    std::perror("kestrava-page-server");
    return 1;
  }
  socklen_t size = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  const int port = ntohs(address.sin_port);
  // The page's bridge posts to this server, so it stands where the window's
  // own command channel would in the policy.
  auto server = std::make_unique<Server>("http://127.0.0.1:" + std::to_string(port));
  std::cout << port << std::endl;
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::thread([&server, fd] { server->handle(fd); }).detach();
  }
}
