// URL parser states for file URLs, the path, the query and the fragment.

#include "host.h"
#include "parser_states.h"
#include "percent_encoding.h"
#include "text.h"

namespace toolkit::url::detail {

namespace {

// Accepts both "C:" and the older spelling "C|"; path_state rewrites the latter to a colon.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// The letter must be a complete segment: "C:" and "C:/x" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
    return false;
  if (s.size() == 2)
    return true;
  char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Matches "." and its encoded form "%2e" in either case; setting bit 0x20 folds 'E' to 'e'.
bool is_single_dot_segment(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}

bool is_double_dot_segment(std::string_view s) {
  auto dot_then_dot = [](std::string_view a, std::string_view b) {
    return is_single_dot_segment(a) && is_single_dot_segment(b);
  };
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:  // ".%2e" or "%2e."
      // The length alone does not tell which half is encoded, so both splits are tried: 1+3 for
      // ".%2e" and 3+1 for "%2e.".
      return dot_then_dot(s.substr(0, 1), s.substr(1)) || dot_then_dot(s.substr(0, 3), s.substr(3));
    case 6:  // "%2e%2e"
      return dot_then_dot(s.substr(0, 3), s.substr(3));
    default:
      return false;
  }
}

// The path is kept serialised: "" is the empty list, each segment is "/" + segment.
std::string_view first_segment(std::string_view path) {
  if (path.empty())
    return {};
  size_t end = path.find('/', 1);
  return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

}  // namespace

void shorten_path(Url& url) {
  // Size 3 means the path is a slash plus two characters, such as "/C:". Keeping it stops ".."
  // from climbing above the drive. Otherwise "/a/b" becomes "/a", "/a" becomes "", and an empty
  // path stays empty.
  if (url.scheme == "file" && url.path.size() == 3 &&
      is_normalized_windows_drive_letter(std::string_view(url.path).substr(1))) {
    return;
  }
  size_t last_slash = url.path.rfind('/');
  if (last_slash != std::string::npos)
    url.path.erase(last_slash);
}

Step file_state(Context& ctx) {
  Url& url = ctx.url;
  const Url* base = ctx.base;
  int c = ctx.c();
  ctx.set_scheme("file");
  // File URLs get an empty host rather than none, so href() still writes the "//".
  url.host = "";
  if (c == '/' || c == '\\') {
    ctx.state = State::file_slash;
  } else if (base && base->scheme == "file") {
    url.host = base->host;
    url.path = base->path;
    url.query = base->query;
    if (c == '?') {
      url.query = "";
      ctx.state = State::query;
    } else if (c == '#') {
      url.fragment = "";
      ctx.state = State::fragment;
    } else if (c != kEof) {
      // The input brings its own path, so the base's query no longer applies.
      url.query.reset();
      if (!starts_with_windows_drive_letter(ctx.rest_from_pointer())) {
        shorten_path(url);
      } else {
        url.path.clear();  // a drive letter replaces the base path entirely
      }
      ctx.state = State::path;
      --ctx.pointer;
    }
  } else {
    ctx.state = State::path;
    --ctx.pointer;
  }
  return keep_going();
}

Step file_slash_state(Context& ctx) {
  int c = ctx.c();
  if (c == '/' || c == '\\') {
    ctx.state = State::file_host;
    return keep_going();
  }
  const Url* base = ctx.base;
  if (base && base->scheme == "file") {
    ctx.url.host = base->host;
    std::string_view base_drive = first_segment(base->path);
    if (!starts_with_windows_drive_letter(ctx.rest_from_pointer()) &&
        is_normalized_windows_drive_letter(base_drive)) {
      ctx.url.path += '/';
      ctx.url.path += base_drive;
    }
  }
  ctx.state = State::path;
  --ctx.pointer;
  return keep_going();
}

Step file_host_state(Context& ctx) {
  Url& url = ctx.url;
  int c = ctx.c();
  if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
    ctx.buffer += char(c);
    return keep_going();
  }
  // The delimiter is read again by the next state, whichever branch is taken.
  --ctx.pointer;
  if (!ctx.overridden() && is_windows_drive_letter(ctx.buffer)) {
    // "file://C:/x": the drive letter stays in the buffer and becomes the first segment.
    ctx.state = State::path;
  } else if (ctx.buffer.empty()) {
    url.host = "";
    if (ctx.overridden())
      return done();
    ctx.state = State::path_start;
  } else {
    auto host = parse_host(ctx.buffer, !ctx.special());
    if (!host)
      return failure(host.error());
    if (*host == "localhost")
      host->clear();
    url.host = std::move(*host);
    if (ctx.overridden())
      return done();
    ctx.buffer.clear();
    ctx.state = State::path_start;
  }
  return keep_going();
}

Step path_start_state(Context& ctx) {
  Url& url = ctx.url;
  int c = ctx.c();
  if (ctx.special()) {
    ctx.state = State::path;
    // A leading slash is consumed here because path_state writes the slash before each segment
    // itself. Any other byte is handed back as the start of the first segment.
    if (c != '/' && c != '\\')
      --ctx.pointer;
  } else if (!ctx.overridden() && c == '?') {
    url.query = "";
    ctx.state = State::query;
  } else if (!ctx.overridden() && c == '#') {
    url.fragment = "";
    ctx.state = State::fragment;
  } else if (c != kEof) {
    ctx.state = State::path;
    if (c != '/')
      --ctx.pointer;
  } else if (ctx.overridden() && !url.host) {
    url.path += '/';
  }
  return keep_going();
}

Step path_state(Context& ctx) {
  Url& url = ctx.url;
  int c = ctx.c();
  // With an override, '?' and '#' do not end the path. They go into the segment as "%3F" and
  // "%23", since the path set contains both.
  bool at_end = c == kEof || ctx.at_slash() || (!ctx.overridden() && (c == '?' || c == '#'));
  if (!at_end) {
    append_percent_encoded(ctx.buffer, static_cast<unsigned char>(c), EncodeSet::path);
    return keep_going();
  }
  std::string& buffer = ctx.buffer;
  // The buffer is already encoded, but '%' is not in the path set, so a "%2e" from the input
  // arrives here intact.
  if (is_double_dot_segment(buffer)) {
    shorten_path(url);
    // When the dots are the last segment, the path must keep a trailing slash: "/a/b/.." is
    // shortened to "/a" and becomes "/a/". If a slash follows, the next segment adds its own. The
    // single-dot case below works the same way.
    if (!ctx.at_slash())
      url.path += '/';
  } else if (is_single_dot_segment(buffer)) {
    if (!ctx.at_slash())
      url.path += '/';
  } else {
    // Just the first segment of a file path can be a drive, so "/C|/x" becomes "/C:/x" while
    // "/a/C|" keeps its bar.
    if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
      buffer[1] = ':';
    }
    url.path += '/';
    url.path += buffer;
  }
  buffer.clear();
  if (c == '?') {
    url.query = "";
    ctx.state = State::query;
  } else if (c == '#') {
    url.fragment = "";
    ctx.state = State::fragment;
  }
  return keep_going();
}

Step opaque_path_state(Context& ctx) {
  Url& url = ctx.url;
  int c = ctx.c();
  if (c == '?') {
    url.query = "";
    ctx.state = State::query;
  } else if (c == '#') {
    url.fragment = "";
    ctx.state = State::fragment;
  } else if (c == ' ') {
    // A space right before the query or fragment is encoded so that the path never ends in a
    // space once those are removed.
    bool before_delimiter = ctx.remaining_starts_with("?") || ctx.remaining_starts_with("#");
    url.path += before_delimiter ? "%20" : " ";
  } else if (c != kEof) {
    // The smallest set applies here: controls and non-ASCII bytes are encoded, while characters
    // such as '"' or '<' stay as written.
    append_percent_encoded(url.path, static_cast<unsigned char>(c), EncodeSet::c0_control);
  }
  return keep_going();
}

Step query_state(Context& ctx) {
  Url& url = ctx.url;
  int c = ctx.c();
  // The query is collected raw and encoded in one go at its end. With an override '#' is data and
  // comes out as "%23".
  if ((!ctx.overridden() && c == '#') || c == kEof) {
    EncodeSet set = ctx.special() ? EncodeSet::special_query : EncodeSet::query;
    // The states that lead here set an empty query first, but an override can start on a URL
    // without one.
    if (!url.query)
      url.query.emplace();
    append_percent_encoded(*url.query, ctx.buffer, set);
    ctx.buffer.clear();
    if (c == '#') {
      url.fragment = "";
      ctx.state = State::fragment;
    }
  } else {
    ctx.buffer += char(c);
  }
  return keep_going();
}

Step fragment_state(Context& ctx) {
  int c = ctx.c();
  if (c != kEof) {
    if (!ctx.url.fragment)
      ctx.url.fragment.emplace();
    append_percent_encoded(*ctx.url.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
  }
  return keep_going();
}

}  // namespace toolkit::url::detail
