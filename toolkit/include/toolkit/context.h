#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "toolkit/assets.h"
#include "toolkit/permissions.h"
#include "toolkit/semver.h"
#include "toolkit/web_engine.h"

namespace toolkit {

// The read-only, build-time record handed to the shell: identity, settings, assets, icon,
// permission data. Built once before the shell and never changed afterwards.
struct Context {
  std::string product_name;
  std::string identifier;  // reverse-domain; names the per-user folders and the instance socket
  Version version;
  std::string version_text;
  std::string description;
  std::string authors;
  std::string package_name;
  nlohmann::json facility_settings = nlohmann::json::object();  // "updater": {...}
  AssetTable assets;
  Icon default_icon;
  // The default icon drawn larger (largest last), for places that show it bigger.
  std::vector<Icon> larger_icons;
  Capabilities capabilities;
  // The built-in pages are served at <local_scheme>://<local_host>/ (and, where a page needs
  // http, at http://<local_http_host>/); pages reach the program through the global object
  // window.<page_global>. The program names them; these are neutral stand-ins.
  std::string local_scheme = "app";
  std::string local_host = "localhost";
  std::string local_http_host = "app.localhost";
  std::string page_global = "__APP__";
  WebEngineSettings web_engine;
};

}  // namespace toolkit
