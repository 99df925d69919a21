#include "updates/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

namespace zelvar {

namespace {

struct CurlCleanup {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

struct HeaderListCleanup {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListCleanup>;

// libcurl's global state is set up once for the process and never torn down: requests may
// run on any worker thread until the process ends.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { (void)curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodySink {
  CURL* handle = nullptr;
  std::size_t limit = 0;
  std::vector<std::uint8_t>* body = nullptr;
  const BodyWriter* writer = nullptr;
  std::size_t received = 0;
  bool sized = false;
  bool too_large = false;
  std::optional<toolkit::Error> write_error;
};

size_t on_body_chunk(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  size_t length = size * count;
  // Asked at every chunk: the body of a redirect that is being followed is not the answer.
  long status = 0;
  curl_easy_getinfo(sink.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299)
    return length;
  if (!sink.sized && !*sink.writer) {
    sink.sized = true;
    // The announced length only sizes the buffer up front, so that a large package is not
    // copied again each time the buffer grows; the body is still read to its real end.
    curl_off_t announced = -1;
    curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0 && static_cast<std::uint64_t>(announced) <= sink.limit)
      sink.body->reserve(static_cast<size_t>(announced));
  }
  // Counted here because libcurl enforces its own size limit only when a length is announced.
  if (length > sink.limit - sink.received) {
    sink.too_large = true;
    return 0;
  }
  sink.received += length;
  if (*sink.writer) {
    auto written = (*sink.writer)(std::span(reinterpret_cast<const std::uint8_t*>(data), length));
    if (!written) {
      sink.write_error = written.error();
      return 0;
    }
    return length;
  }
  sink.body->insert(sink.body->end(), data, data + length);
  return length;
}

std::string too_large_text(std::size_t limit) {
  return "the response body is larger than the " + std::to_string(limit) + " bytes allowed";
}

}  // namespace

toolkit::Result<HttpResponse> http_get(const HttpRequest& request) {
  init_curl_once();
  CurlHandle handle(curl_easy_init());
  if (!handle)
    return toolkit::fail("cannot start an HTTP request");
  CURL* curl = handle.get();

  HttpResponse response;
  BodySink sink{.handle = curl,
                .limit = request.body_limit,
                .body = &response.body,
                .writer = &request.write_body};
  char error_text[CURL_ERROR_SIZE] = {};

  HeaderList headers(curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
  if (!headers)
    return toolkit::fail("cannot start an HTTP request");

  const auto& transfer = request.transfer;
  // Only web addresses: a manifest must not be able to name a local file or another protocol,
  // and neither the address nor a redirect may lower the transport below what the settings
  // allow. The address is checked here for a clear text; libcurl refuses the redirects.
  const char* protocols = transfer.allow_insecure_transport ? "http,https" : "https";
  if (!transfer.allow_insecure_transport && !request.url.starts_with("https:"))
    return toolkit::fail("the update server address must use https: " + request.url);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, transfer.accept_invalid_certs ? 0L : 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, transfer.accept_invalid_hostnames ? 0L : 2L);
  if (!transfer.ca_file.empty())
    curl_easy_setopt(curl, CURLOPT_CAINFO, transfer.ca_file.c_str());
  // A connection that stops sending, or trickles, would otherwise hold the check, and with it
  // the periodic task, for the life of the process.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kMinimumTransferSpeed);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(transfer.low_speed_time.count()));
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.body_limit));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body_chunk);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

  CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    response.body = {};
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED)
      return toolkit::fail(too_large_text(request.body_limit));
    if (sink.write_error)
      return std::unexpected(*sink.write_error);
    return toolkit::fail(error_text[0] != '\0' ? error_text : curl_easy_strerror(code));
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  if (response.status < 200 || response.status > 299)
    response.body = {};
  return response;
}

std::string status_text(long status) {
  struct Phrase {
    long status;
    const char* text;
  };
  static constexpr Phrase kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (auto& phrase : kPhrases) {
    if (phrase.status == status)
      return std::to_string(status) + " " + phrase.text;
  }
  return std::to_string(status);
}

}  // namespace zelvar
