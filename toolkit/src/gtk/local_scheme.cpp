/*
 * Serves the program's own pages from the asset table and forms the address a window loads. Both
 * functions lean on url::parse, and a request that fails a step gets a default LocalResponse,
 * whose initial values already are the 404.
 */
#include "local_scheme.h"

#include <array>
#include <utility>

#include "toolkit/url.h"

namespace toolkit {

namespace {

std::string content_type_for(std::string_view path) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // The comparison is case-sensitive, so "logo.PNG" gets the fallback type below.
  for (auto& [extension, type] : kTypes) {
    if (path.ends_with(extension))
      return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace

LocalResponse answer_local_request(const AssetTable& assets, std::string_view local_host,
                                   std::string_view uri) {
  auto parsed = url::parse(uri);
  // An address that carries a port is refused even when its host matches.
  if (!parsed || parsed->hostname() != local_host || parsed->port)
    return {};
  auto content = assets.get(parsed->pathname());
  if (!content)
    return {};
  return LocalResponse{
      .status = 200,
      .content_type = content_type_for(parsed->pathname()),
      .body = std::move(*content),
  };
}

std::string window_address(std::string_view url, std::string_view local_scheme,
                           std::string_view local_host) {
  if (auto absolute = url::parse(url))
    return absolute->href();
  // Every leading slash goes before one is put back, so "//a.html" and "a.html" load the same
  // asset.
  while (url.starts_with('/'))
    url.remove_prefix(1);
  return std::string(local_scheme) + "://" + std::string(local_host) + "/" + std::string(url);
}

}  // namespace toolkit
