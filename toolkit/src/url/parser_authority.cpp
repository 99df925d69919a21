// URL parser states from the scheme to the port.

#include "host.h"
#include "parser_states.h"
#include "percent_encoding.h"
#include "text.h"

namespace toolkit::url::detail {

namespace {

// Copies the credentials, host and port as one unit. The relative states call it once the input
// turns out to have no authority of its own.
void copy_authority(Url& url, const Url& base) {
  url.username = base.username;
  url.password = base.password;
  url.host = base.host;
  url.port = base.port;
}

}  // namespace

Step scheme_start_state(Context& ctx) {
  if (is_ascii_alpha(ctx.c())) {
    // Stored in lower case because the scheme comparisons against names such as "file" are exact.
    ctx.buffer += ascii_lower(char(ctx.c()));
    ctx.state = State::scheme;
  } else if (!ctx.overridden()) {
    ctx.state = State::no_scheme;
    // The driver advances the pointer after each state, so stepping back here makes
    // no_scheme_state see this same byte. The other states use the same idiom to hand a byte on.
    --ctx.pointer;
  } else {
    return failure(ParseError::missing_scheme);
  }
  return keep_going();
}

Step scheme_state(Context& ctx) {
  Url& url = ctx.url;
  int c = ctx.c();
  if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
    ctx.buffer += ascii_lower(char(c));
    return keep_going();
  }
  if (c == ':') {
    // A setter-style run may not cross between special and non-special schemes, turn a URL with
    // credentials or a port into "file", or leave "file" while the host is empty. Each refusal
    // ends with done() before set_scheme(), so the URL stays unchanged and no error is reported.
    if (ctx.overridden()) {
      bool was_special = ctx.special();
      if (was_special != is_special_scheme(ctx.buffer))
        return done();
      if ((url.includes_credentials() || url.port) && ctx.buffer == "file")
        return done();
      if (url.scheme == "file" && url.host && url.host->empty())
        return done();
    }
    ctx.set_scheme(ctx.buffer);
    if (ctx.overridden()) {
      // The port may be the default of the new scheme: port 443 on an "http" URL is dropped when
      // the scheme becomes "https".
      if (url.port && url.port == default_port(url.scheme))
        url.port.reset();
      return done();
    }
    ctx.buffer.clear();
    if (url.scheme == "file") {
      ctx.state = State::file;
    } else if (ctx.special() && ctx.base && ctx.base->scheme == url.scheme) {
      // With the same special scheme as the base, "https:x" can still be relative, so the next
      // state decides by looking for "//".
      ctx.state = State::special_relative_or_authority;
    } else if (ctx.special()) {
      ctx.state = State::special_authority_slashes;
    } else if (ctx.remaining_starts_with("/")) {
      ctx.state = State::path_or_authority;
      ++ctx.pointer;
    } else {
      url.path.clear();
      url.opaque_path = true;
      ctx.state = State::opaque_path;
    }
    return keep_going();
  }
  if (!ctx.overridden()) {
    // Not a scheme after all: start over as a relative URL.
    ctx.buffer.clear();
    ctx.state = State::no_scheme;
    // The driver's advance turns -1 into 0, so the whole input is read again from its first byte.
    ctx.pointer = -1;
    return keep_going();
  }
  return failure(ParseError::missing_scheme);
}

Step no_scheme_state(Context& ctx) {
  const Url* base = ctx.base;
  // A base with an opaque path has no segments to resolve against, so a fragment is the one thing
  // that can be applied to it.
  if (!base || (base->opaque_path && ctx.c() != '#'))
    return failure(ParseError::missing_scheme);
  if (base->opaque_path) {
    ctx.set_scheme(base->scheme);
    ctx.url.path = base->path;
    ctx.url.opaque_path = true;
    ctx.url.query = base->query;
    ctx.url.fragment = "";
    ctx.state = State::fragment;
  } else {
    ctx.state = base->scheme == "file" ? State::file : State::relative;
    --ctx.pointer;
  }
  return keep_going();
}

Step special_relative_or_authority_state(Context& ctx) {
  if (ctx.c() == '/' && ctx.remaining_starts_with("/")) {
    ctx.state = State::special_authority_ignore_slashes;
    ++ctx.pointer;
  } else {
    ctx.state = State::relative;
    --ctx.pointer;
  }
  return keep_going();
}

Step path_or_authority_state(Context& ctx) {
  if (ctx.c() == '/') {
    ctx.state = State::authority;
  } else {
    ctx.state = State::path;
    --ctx.pointer;
  }
  return keep_going();
}

Step relative_state(Context& ctx) {
  Url& url = ctx.url;
  const Url& base = *ctx.base;
  // The scheme must be set before at_slash() is asked, because a backslash counts as a slash just
  // for special schemes.
  ctx.set_scheme(base.scheme);
  int c = ctx.c();
  if (ctx.at_slash()) {
    ctx.state = State::relative_slash;
    return keep_going();
  }
  // From here the input has no leading slash, so the base supplies everything up to the query.
  // Empty input keeps all of that but takes no fragment from the base.
  copy_authority(url, base);
  url.path = base.path;
  url.query = base.query;
  if (c == '?') {
    url.query = "";
    ctx.state = State::query;
  } else if (c == '#') {
    url.fragment = "";
    ctx.state = State::fragment;
  } else if (c != kEof) {
    url.query.reset();
    // Drops the base's last segment so that the new one replaces it: "x" against "/a/b" leaves
    // "/a", and path_state then makes "/a/x".
    shorten_path(url);
    ctx.state = State::path;
    --ctx.pointer;
  }
  return keep_going();
}

Step relative_slash_state(Context& ctx) {
  if (ctx.special() && ctx.at_slash()) {
    ctx.state = State::special_authority_ignore_slashes;
  } else if (ctx.c() == '/') {
    ctx.state = State::authority;
  } else {
    // A single leading slash keeps the base's authority but not its path, so "/x" starts again
    // from an empty path.
    copy_authority(ctx.url, *ctx.base);
    ctx.state = State::path;
    --ctx.pointer;
  }
  return keep_going();
}

Step special_authority_slashes_state(Context& ctx) {
  // Both outcomes lead to the same state, so special URLs parse with too few slashes as well:
  // "https:h" without a base still gets the host "h".
  ctx.state = State::special_authority_ignore_slashes;
  if (ctx.c() == '/' && ctx.remaining_starts_with("/")) {
    ++ctx.pointer;
  } else {
    --ctx.pointer;
  }
  return keep_going();
}

Step special_authority_ignore_slashes_state(Context& ctx) {
  // Skips any run of slashes and backslashes, then hands the first other byte to authority_state.
  if (ctx.c() != '/' && ctx.c() != '\\') {
    ctx.state = State::authority;
    --ctx.pointer;
  }
  return keep_going();
}

// Collects everything up to the authority's end; an '@' turns what came before it into
// credentials. The last '@' wins, so "https://a@b@c" has user "a%40b" and host "c".
Step authority_state(Context& ctx) {
  Url& url = ctx.url;
  int c = ctx.c();
  if (c == '@') {
    if (ctx.at_sign_seen)
      ctx.buffer.insert(0, "%40");
    ctx.at_sign_seen = true;
    // The first ':' separates user name and password; later ones belong to the password and are
    // encoded, so "u:p:q@" gives "u" and "p%3Aq". The flag outlives this loop, so text before a
    // further '@' is also appended to the password. The inserted "%40" passes through unchanged
    // because '%' is not in the userinfo set.
    for (char byte : ctx.buffer) {
      if (byte == ':' && !ctx.password_token_seen) {
        ctx.password_token_seen = true;
        continue;
      }
      std::string& target = ctx.password_token_seen ? url.password : url.username;
      append_percent_encoded(target, static_cast<unsigned char>(byte), EncodeSet::userinfo);
    }
    ctx.buffer.clear();
  } else if (ctx.at_authority_end()) {
    if (ctx.at_sign_seen && ctx.buffer.empty())
      return failure(ParseError::missing_host);
    ctx.pointer -= std::ptrdiff_t(ctx.buffer.size()) + 1;
    ctx.buffer.clear();
    ctx.state = State::host;
  } else {
    ctx.buffer += char(c);
  }
  return keep_going();
}

Step host_state(Context& ctx) {
  Url& url = ctx.url;
  int c = ctx.c();
  if (ctx.overridden() && url.scheme == "file") {
    --ctx.pointer;
    ctx.state = State::file_host;
    return keep_going();
  }
  // Colons within brackets belong to an IPv6 address such as "[::1]" and do not start a port.
  if (c == ':' && !ctx.inside_brackets) {
    if (ctx.buffer.empty())
      return failure(ParseError::missing_host);
    if (ctx.state_override == State::hostname)
      return failure(ParseError::invalid_host);
    auto host = parse_host(ctx.buffer, !ctx.special());
    if (!host)
      return failure(host.error());
    url.host = std::move(*host);
    ctx.buffer.clear();
    ctx.state = State::port;
    return keep_going();
  }
  if (ctx.at_authority_end()) {
    // Leaves the delimiter for path_start_state, which has to tell '/', '?' and '#' apart.
    --ctx.pointer;
    if (ctx.special() && ctx.buffer.empty())
      return failure(ParseError::missing_host);
    // An override may empty the host of a non-special URL, but not while credentials or a port
    // depend on it.
    if (ctx.overridden() && ctx.buffer.empty() && (url.includes_credentials() || url.port)) {
      return failure(ParseError::missing_host);
    }
    auto host = parse_host(ctx.buffer, !ctx.special());
    if (!host)
      return failure(host.error());
    url.host = std::move(*host);
    ctx.buffer.clear();
    ctx.state = State::path_start;
    return ctx.overridden() ? done() : keep_going();
  }
  if (c == '[')
    ctx.inside_brackets = true;
  if (c == ']')
    ctx.inside_brackets = false;
  ctx.buffer += char(c);
  return keep_going();
}

Step port_state(Context& ctx) {
  Url& url = ctx.url;
  int c = ctx.c();
  if (is_ascii_digit(c)) {
    ctx.buffer += char(c);
    return keep_going();
  }
  // With an override any non-digit ends the number, so "80abc" sets port 80. In a full parse such
  // a byte is an error.
  if (ctx.at_authority_end() || ctx.overridden()) {
    if (!ctx.buffer.empty()) {
      uint32_t port = 0;
      for (char digit : ctx.buffer) {
        port = port * 10 + (digit - '0');
        // Checking after each digit keeps the value at 65535 or less before the next
        // multiplication, so a long run of digits cannot overflow 32 bits.
        if (port > 0xFFFF)
          return failure(ParseError::invalid_port);
      }
      if (default_port(url.scheme) == port) {
        url.port.reset();
      } else {
        url.port = static_cast<uint16_t>(port);
      }
      ctx.buffer.clear();
      if (ctx.overridden())
        return done();
    }
    if (ctx.overridden())
      return failure(ParseError::invalid_port);
    ctx.state = State::path_start;
    --ctx.pointer;
    return keep_going();
  }
  return failure(ParseError::invalid_port);
}

}  // namespace toolkit::url::detail
