#pragma once

// What the program's local scheme answers, kept free of WebKit so that tests can ask it
// directly.

#include <string>
#include <string_view>

#include "toolkit/assets.h"

namespace toolkit {

struct LocalResponse {
  int status = 404;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
};

// Serves "<scheme>://<local_host>/<path>" from the asset table, looked up by the exact path;
// any other host, an unknown path or a corrupt asset answers 404 with an empty body.
LocalResponse answer_local_request(const AssetTable& assets, std::string_view local_host,
                                   std::string_view uri);

// The address a window loads for `url`: an absolute address as it is, otherwise a path of the
// asset table ("index.html" or "/index.html") on the local scheme.
std::string window_address(std::string_view url, std::string_view local_scheme,
                           std::string_view local_host);

}  // namespace toolkit
