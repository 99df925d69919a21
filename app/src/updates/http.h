#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "toolkit/error.h"

namespace zelvar {

// How the update requests reach the server.
struct TransferOptions {
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  // Allows plain http, for the first request as for redirects; without it both must be https.
  bool allow_insecure_transport = false;
  // A certificate file trusted besides the system's; empty in the program.
  std::string ca_file;
  // A transfer slower than kMinimumTransferSpeed for this long fails.
  std::chrono::seconds low_speed_time{60};
  // Once a stop is requested (the program is ending), the transfer is abandoned at once.
  std::stop_token stop;
};

// Bytes per second below which a transfer counts as stalled: far below any working connection,
// far above a server that trickles a byte now and then to hold the update task.
inline constexpr long kMinimumTransferSpeed = 1024;

// Takes the body of a 2xx answer chunk by chunk instead of keeping it; an error ends the
// transfer with its text.
using BodyWriter = std::function<toolkit::Result<void>(std::span<const std::uint8_t>)>;

struct HttpRequest {
  std::string url;
  std::string accept;
  std::string user_agent;
  TransferOptions transfer;
  // The largest body read; a longer one fails the request.
  std::size_t body_limit = 0;
  // Where the body goes; unset, it is kept in the response.
  BodyWriter write_body;
};

struct HttpResponse {
  long status = 0;
  // The body of a 2xx answer when the request has no writer; other answers' bodies are not kept.
  std::vector<std::uint8_t> body;
};

// A GET that follows at most 5 redirects, over https only unless the transfer allows plain http,
// through the desktop's proxy and with the system's certificates, as the web view's requests go.
// Blocks the calling worker thread. A transport failure gives the network library's error text.
[[nodiscard]] toolkit::Result<HttpResponse> http_get(const HttpRequest& request);

// The status with its standard reason phrase: "404 Not Found".
std::string status_text(long status);

}  // namespace zelvar
