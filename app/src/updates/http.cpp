#include "updates/http.h"

#include <libsoup/soup.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "glib_handles.h"

namespace zelvar {

namespace {

using toolkit::glib::CharPtr;
using toolkit::glib::ErrorHolder;
using toolkit::glib::ObjectRef;

constexpr int kMaximumRedirects = 5;
constexpr gsize kReadSize = 64 * 1024;
// libsoup's flags for web addresses, typed for C++.
constexpr auto kHttpUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

// The updater's one session for the process. libsoup lets any thread send through a session
// once it is set up, as long as nothing else of it is touched after the first request: so it is
// built and configured here, once, by whichever worker asks first, and from then on only
// soup_session_send is called on it. It keeps GLib's default proxy resolver and TLS database,
// the ones the web view's requests use. It is never freed: a worker may still be sending when
// the process ends.
SoupSession* shared_session() {
  static SoupSession* const session = [] {
    // No socket time-out of its own: a connection that goes quiet is caught by the minimum-speed
    // rule below, with its own text, whatever phase it is in.
    auto* created = soup_session_new_with_options("timeout", 0U, "idle-timeout", 0U, nullptr);
    // The bytes are taken exactly as the server sends them: a package is hashed as it arrives,
    // and nothing is asked compressed.
    soup_session_remove_feature_by_type(created, SOUP_TYPE_CONTENT_DECODER);
    return created;
  }();
  return session;
}

// Why a transfer was abandoned from outside the reading thread.
enum class Abandoned { No, TooSlow, Stopped };

// Watches one transfer from its own thread: it cancels the transfer when less than
// kMinimumTransferSpeed bytes per second arrived over a whole span of `window` (connecting,
// the proxy and TLS included), or when the program asks every transfer to stop.
class TransferWatch {
 public:
  TransferWatch(GCancellable* cancellable, std::chrono::seconds window, std::stop_token stop)
      : cancellable_(cancellable),
        on_stop_(std::move(stop), [this] { abandon(Abandoned::Stopped); }),
        thread_([this, window](const std::stop_token& done) { watch(window, done); }) {}
  TransferWatch(const TransferWatch&) = delete;
  TransferWatch& operator=(const TransferWatch&) = delete;
  // The jthread is asked to stop and joined first, as the last member.
  ~TransferWatch() = default;

  void count(std::size_t bytes) { received_ += bytes; }
  Abandoned abandoned() const { return abandoned_; }

 private:
  void watch(std::chrono::seconds window, const std::stop_token& done) {
    const auto least = static_cast<std::uint64_t>(kMinimumTransferSpeed) *
                       static_cast<std::uint64_t>(std::max<std::int64_t>(window.count(), 1));
    std::uint64_t at_window_start = 0;
    std::mutex mutex;
    std::unique_lock lock(mutex);
    for (;;) {
      (void)wake_.wait_for(lock, done, window, [] { return false; });  // time or the end only
      if (done.stop_requested())
        return;
      std::uint64_t now = received_;
      if (now - at_window_start < least) {
        abandon(Abandoned::TooSlow);
        return;
      }
      at_window_start = now;
    }
  }
  void abandon(Abandoned why) {
    Abandoned expected = Abandoned::No;
    if (abandoned_.compare_exchange_strong(expected, why))
      g_cancellable_cancel(cancellable_);  // thread-safe; the blocked call returns at once
  }

  GCancellable* cancellable_;
  std::atomic<std::uint64_t> received_ = 0;
  std::atomic<Abandoned> abandoned_ = Abandoned::No;
  std::condition_variable_any wake_;
  std::stop_callback<std::function<void()>> on_stop_;
  std::jthread thread_;
};

std::string too_large_text(std::size_t limit) {
  return "the response body is larger than the " + std::to_string(limit) + " bytes allowed";
}

std::string too_slow_text(const TransferOptions& transfer) {
  return "the transfer stayed below " + std::to_string(kMinimumTransferSpeed) +
         " bytes per second for " + std::to_string(transfer.low_speed_time.count()) + " seconds";
}

// The text of a failed call: the library's, unless the watch abandoned the transfer.
toolkit::Error transfer_error(const ErrorHolder& error, const TransferWatch& watch,
                              const TransferOptions& transfer) {
  switch (watch.abandoned()) {
    case Abandoned::TooSlow:
      return {too_slow_text(transfer)};
    case Abandoned::Stopped:
      return {"the transfer was cancelled: the program is ending"};
    case Abandoned::No:
      break;
  }
  return {error.message()};
}

// Only web addresses: a manifest must not be able to name a local file or another protocol,
// and neither the address nor a redirect may lower the transport below what the settings allow.
// Checked before anything is sent to the address.
toolkit::Result<void> check_scheme(GUri* uri, const std::string& text,
                                   const TransferOptions& transfer) {
  std::string scheme = uri ? g_uri_get_scheme(uri) : "";
  if (scheme == "https" || (scheme == "http" && transfer.allow_insecure_transport))
    return {};
  if (transfer.allow_insecure_transport)
    return toolkit::fail("the update server address must use http or https: " + text);
  return toolkit::fail("the update server address must use https: " + text);
}

// Decides on a certificate the system's TLS database refused. The settings may accept any
// certificate or any host name; a test names a certificate file to trust besides the
// system's, and the chain is then verified against it for the same host.
gboolean on_accept_certificate(SoupMessage* message, GTlsCertificate* certificate,
                               GTlsCertificateFlags errors, gpointer data) {
  const auto& transfer = *static_cast<const TransferOptions*>(data);
  auto remaining = static_cast<unsigned>(errors);
  if (transfer.accept_invalid_certs)
    remaining &= G_TLS_CERTIFICATE_BAD_IDENTITY;
  if (transfer.accept_invalid_hostnames)
    remaining &= ~static_cast<unsigned>(G_TLS_CERTIFICATE_BAD_IDENTITY);
  if (remaining == 0 || transfer.ca_file.empty())
    return remaining == 0;
  ErrorHolder error;
  auto database =
      ObjectRef<GTlsDatabase>::take(g_tls_file_database_new(transfer.ca_file.c_str(), error.out()));
  if (!database)
    return FALSE;
  GUri* uri = soup_message_get_uri(message);
  auto identity = ObjectRef<GSocketConnectable>::take(
      g_network_address_new(g_uri_get_host(uri), static_cast<guint16>(g_uri_get_port(uri))));
  ErrorHolder verify_error;
  remaining = g_tls_database_verify_chain(
      database.get(), certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity.get(),
      nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, verify_error.out());
  if (transfer.accept_invalid_hostnames)
    remaining &= ~static_cast<unsigned>(G_TLS_CERTIFICATE_BAD_IDENTITY);
  return !verify_error && remaining == 0;
}

bool is_redirect(guint status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Reads a 2xx body to its end into the writer or the response, within the limit.
toolkit::Result<void> read_body(GInputStream* stream, SoupMessage* message,
                                const HttpRequest& request, GCancellable* cancellable,
                                TransferWatch& watch, HttpResponse& response) {
  auto* headers = soup_message_get_response_headers(message);
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
    auto announced = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
    if (announced > request.body_limit)
      return toolkit::fail(too_large_text(request.body_limit));
    // The announced length only sizes the buffer up front, so that a large body is not copied
    // again each time the buffer grows; the body is still read to its real end.
    if (!request.write_body)
      response.body.reserve(static_cast<std::size_t>(announced));
  }
  std::vector<std::uint8_t> chunk(kReadSize);
  std::size_t received = 0;
  for (;;) {
    ErrorHolder error;
    gssize length =
        g_input_stream_read(stream, chunk.data(), chunk.size(), cancellable, error.out());
    if (length < 0)
      return std::unexpected(transfer_error(error, watch, request.transfer));
    if (length == 0)
      return {};
    auto size = static_cast<std::size_t>(length);
    watch.count(size);
    if (size > request.body_limit - received)
      return toolkit::fail(too_large_text(request.body_limit));
    received += size;
    std::span bytes(chunk.data(), size);
    if (request.write_body) {
      TOOLKIT_TRY(request.write_body(bytes));
    } else {
      response.body.insert(response.body.end(), bytes.begin(), bytes.end());
    }
  }
}

}  // namespace

toolkit::Result<HttpResponse> http_get(const HttpRequest& request) {
  const auto& transfer = request.transfer;
  ErrorHolder parse_error;
  GUri* first = g_uri_parse(request.url.c_str(), kHttpUriFlags, parse_error.out());
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(first, &g_uri_unref);
  TOOLKIT_TRY(check_scheme(uri.get(), request.url, transfer));

  auto cancellable = ObjectRef<GCancellable>::take(g_cancellable_new());
  TransferWatch watch(cancellable.get(), transfer.low_speed_time, transfer.stop);
  for (int redirects = 0;; ++redirects) {
    auto message = ObjectRef<SoupMessage>::take(soup_message_new_from_uri("GET", uri.get()));
    // Redirects are followed below, so that each address is checked before it is asked.
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    auto* headers = soup_message_get_request_headers(message.get());
    soup_message_headers_replace(headers, "Accept", request.accept.c_str());
    soup_message_headers_replace(headers, "User-Agent", request.user_agent.c_str());
    // A check comes every few hours: a kept connection would only wait idle, tied to a worker
    // thread that is gone, and could carry a certificate decision to a later request.
    soup_message_headers_replace(headers, "Connection", "close");
    g_signal_connect(message.get(), "accept-certificate", G_CALLBACK(on_accept_certificate),
                     const_cast<TransferOptions*>(&transfer));

    ErrorHolder error;
    auto stream = ObjectRef<GInputStream>::take(
        soup_session_send(shared_session(), message.get(), cancellable.get(), error.out()));
    if (!stream)
      return std::unexpected(transfer_error(error, watch, transfer));
    // Closing drops what is left of a body that is not read; a failure there changes nothing.
    auto close = [&stream] { (void)g_input_stream_close(stream.get(), nullptr, nullptr); };

    HttpResponse response{.status = soup_message_get_status(message.get())};
    const char* location =
        soup_message_headers_get_one(soup_message_get_response_headers(message.get()), "Location");
    if (is_redirect(static_cast<guint>(response.status)) && location) {
      close();
      if (redirects == kMaximumRedirects)
        return toolkit::fail("too many redirects: more than " + std::to_string(kMaximumRedirects));
      ErrorHolder redirect_error;
      uri.reset(g_uri_parse_relative(uri.get(), location, kHttpUriFlags, redirect_error.out()));
      if (!uri)
        return toolkit::fail("the update server redirected to an invalid address: " +
                             std::string(location));
      CharPtr next(g_uri_to_string(uri.get()));
      TOOLKIT_TRY(check_scheme(uri.get(), next.get(), transfer));
      continue;
    }
    if (response.status < 200 || response.status > 299) {
      close();
      return response;
    }
    auto read = read_body(stream.get(), message.get(), request, cancellable.get(), watch, response);
    close();
    TOOLKIT_TRY(read);
    return response;
  }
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
