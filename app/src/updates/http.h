#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/error.h"

namespace zelvar {

// How the update requests reach the server.
struct TransferOptions {
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  // Allows plain http for redirects too; without it a redirect may only lead to https.
  bool allow_insecure_transport = false;
  // An extra certificate file to trust instead of the system's; empty in the program.
  std::string ca_file;
  // A transfer that receives no byte for this long fails.
  std::chrono::seconds stall_timeout{60};
};

struct HttpRequest {
  std::string url;
  std::string accept;
  std::string user_agent;
  TransferOptions transfer;
  // The largest body read; a longer one fails the request.
  std::size_t body_limit = 0;
};

struct HttpResponse {
  long status = 0;
  // The body of a 2xx answer; other answers' bodies are not kept.
  std::vector<std::uint8_t> body;
};

// A GET that follows at most 5 redirects. A transport failure gives the client's error text.
[[nodiscard]] toolkit::Result<HttpResponse> http_get(const HttpRequest& request);

// The status with its standard reason phrase: "404 Not Found".
std::string status_text(long status);

}  // namespace zelvar
