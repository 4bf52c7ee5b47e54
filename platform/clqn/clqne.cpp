// The cluster clients' etcd store (clqne.h): the v3 JSON gateway over libcurl,
// leases, watches and bounded requests shared by clqn and clszpln.
#include "platform/clqn/clqne.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/curl/qcurl.h"

namespace clqne {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { qcurl().global_init(CURL_GLOBAL_DEFAULT); });
}

const Json kNull;

struct Parser {
  const char *p, *end;
  void ws() {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  }
  bool str(std::string *out) {
    if (p >= end || *p != '"') return false;
    ++p;
    while (p < end && *p != '"') {
      char c = *p++;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (p >= end) return false;
      c = *p++;
      switch (c) {
        case 'n': out->push_back('\n'); break;
        case 't': out->push_back('\t'); break;
        case 'r': out->push_back('\r'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'u': {
          // Only the gateway's own texts carry escapes; keep ASCII, mark others.
          if (end - p < 4) return false;
          unsigned v = unsigned(strtoul(std::string(p, 4).c_str(), nullptr, 16));
          out->push_back(v < 0x80 ? char(v) : '?');
          p += 4;
          break;
        }
        default: out->push_back(c);
      }
    }
    if (p >= end) return false;
    ++p;
    return true;
  }
  bool value(Json *j, int depth) {
    if (depth > 32) return false;
    ws();
    if (p >= end) return false;
    if (*p == '{') {
      j->type = Json::OBJ;
      ++p;
      ws();
      if (p < end && *p == '}') return ++p, true;
      for (;;) {
        ws();
        Json::Field f;
        if (!str(&f.first)) return false;
        ws();
        if (p >= end || *p++ != ':') return false;
        if (!value(&f.second, depth + 1)) return false;
        j->fields.push_back(std::move(f));
        ws();
        if (p < end && *p == ',') { ++p; continue; }
        if (p < end && *p == '}') return ++p, true;
        return false;
      }
    }
    if (*p == '[') {
      j->type = Json::ARR;
      ++p;
      ws();
      if (p < end && *p == ']') return ++p, true;
      for (;;) {
        j->items.emplace_back();
        if (!value(&j->items.back(), depth + 1)) return false;
        ws();
        if (p < end && *p == ',') { ++p; continue; }
        if (p < end && *p == ']') return ++p, true;
        return false;
      }
    }
    if (*p == '"') {
      j->type = Json::STR;
      return str(&j->text);
    }
    const char *s = p;
    while (p < end && (isalnum(uint8_t(*p)) || *p == '-' || *p == '+' || *p == '.')) ++p;
    j->text.assign(s, size_t(p - s));
    if (j->text == "true" || j->text == "false") j->type = Json::BOOL;
    else if (j->text == "null") j->type = Json::NUL;
    else if (!j->text.empty()) j->type = Json::NUM;
    else return false;
    return true;
  }
};

// A JSON string literal of s (s holds only base64 or plain ASCII here).
std::string q(const std::string &s) { return "\"" + s + "\""; }

std::string kv_field(const char *name, const std::string &raw) { return q(name) + ":" + q(b64(raw)); }

Kv to_kv(const Json &j) {
  Kv kv;
  kv.key = unb64(j["key"].text);
  kv.value = unb64(j["value"].text);
  kv.create_rev = j["create_revision"].num();
  kv.mod_rev = j["mod_revision"].num();
  kv.lease = j["lease"].num();
  return kv;
}

// The answer of one request; more than kMaxAnswer bytes ends the transfer.
// Nothing may unwind through the library's frames: the append can throw
// only the standard library's exceptions, and anything else ends the
// process here rather than crossing them.
size_t collect(char *p, size_t size, size_t n, void *out) noexcept {
  auto *s = static_cast<std::string *>(out);
  if (s->size() + size * n > kMaxAnswer) return 0;
  try {
    s->append(p, size * n);
  } catch (const std::exception &) {
    return 0;
  }
  return size * n;
}

// The store is reached directly, never through a proxy. That also keeps
// the library from reading the proxy variables of the environment in the
// keep-alive and watch threads, while a caller's thread may be swapping
// the environment for a lookup of its own.
void direct(CURL *e) { qcurl().easy_setopt(e, CURLOPT_NOPROXY, "*"); }

// A JSON POST of body to url, its answer handed to write(data), straight to
// the gateway over HTTP(S). No signal from the library, ever: the host owns
// its signal handling. The strings and the header list outlive the transfer.
void json_post(CURL *e, const std::string &url, const std::string &body, curl_slist *hdr,
               size_t (*write)(char *, size_t, size_t, void *), void *data, long timeout_ms) {
  qcurl().easy_setopt(e, CURLOPT_URL, url.c_str());
  qcurl().easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str());
  qcurl().easy_setopt(e, CURLOPT_POSTFIELDSIZE, long(body.size()));
  qcurl().easy_setopt(e, CURLOPT_HTTPHEADER, hdr);
  qcurl().easy_setopt(e, CURLOPT_WRITEFUNCTION, write);
  qcurl().easy_setopt(e, CURLOPT_WRITEDATA, data);
  qcurl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  qcurl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  qcurl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  direct(e);
}

// Answers that mean this member cannot serve now: another may.
bool unavailable(const Json &err) {
  int64_t code = err["code"].num();
  const std::string &m = err["error"].text;
  return code == 14 || code == 4 || m.find("no leader") != std::string::npos ||
         m.find("timed out") != std::string::npos || m.find("not capable") != std::string::npos ||
         m.find("leader changed") != std::string::npos;
}

}  // namespace

const Json &Json::operator[](const char *name) const {
  for (const auto &f : fields)
    if (f.first == name) return f.second;
  return kNull;
}

const Json &Json::operator[](size_t i) const { return i < items.size() ? items[i] : kNull; }

int64_t Json::num() const { return (type == NUM || type == STR) ? strtoll(text.c_str(), nullptr, 10) : 0; }

bool Json::parse(const std::string &s) {
  *this = Json();
  Parser ps{s.data(), s.data() + s.size()};
  if (!ps.value(this, 0)) return false;
  ps.ws();
  return ps.p == ps.end;
}

std::string keys::group(const std::string &p, const std::string &name) {
  static const char *hx = "0123456789abcdef";
  std::string k = p + "grp/";
  for (char c : name) k += {hx[uint8_t(c) >> 4], hx[uint8_t(c) & 15]};
  return k + "/";
}

std::string b64(const std::string &s) {
  static const char *t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < s.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(s[i])) << 16 | uint32_t(uint8_t(s[i + 1])) << 8 | uint8_t(s[i + 2]);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  if (i + 1 == s.size()) {
    uint32_t v = uint32_t(uint8_t(s[i])) << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == s.size()) {
    uint32_t v = uint32_t(uint8_t(s[i])) << 16 | uint32_t(uint8_t(s[i + 1])) << 8;
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

std::string unb64(const std::string &s) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = val(c);
    if (v < 0) continue;
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(char((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string prefix_end(const std::string &p) {
  std::string e = p;
  while (!e.empty()) {
    if (uint8_t(e.back()) < 0xFF) {
      e.back() = char(uint8_t(e.back()) + 1);
      return e;
    }
    e.pop_back();
  }
  return std::string(1, '\0');  // every key
}

bool config_from_env(Config *c) {
  *c = Config();
  const char *eps = getenv("QUILL_CLQN_ENDPOINTS");
  for (const char *p = eps ? eps : ""; *p;) {
    const char *comma = strchr(p, ',');
    std::string ep(p, comma ? size_t(comma - p) : strlen(p));
    while (!ep.empty() && ep.back() == '/') ep.pop_back();
    if (!ep.empty()) c->endpoints.push_back(ep);
    p = comma ? comma + 1 : p + strlen(p);
  }
  if (const char *v = getenv("QUILL_CLQN_PREFIX"); v && *v) c->prefix = v;
  if (c->prefix.back() != '/') c->prefix += '/';
  if (const char *v = getenv("QUILL_CLQN_NODE"); v && *v) c->node = int32_t(atol(v));
  if (const char *v = getenv("QUILL_CLQN_TTL"); v && atol(v) > 0) c->ttl = atol(v);
  if (const char *v = getenv("QUILL_CLQN_TIMEOUT_MS"); v && atol(v) > 0) c->timeout_ms = atol(v);
  return !c->endpoints.empty();
}

namespace {

using Clock = std::chrono::steady_clock;

// The deadline of the call running on this thread, when one runs.
thread_local int t_calls = 0;
thread_local Clock::time_point t_deadline;

// Endpoints that gave no answer, by URL, with when: the clients of the
// process try them last for a while, so that one client's wait is not
// paid again by every other. Never destroyed: a keep-alive or watch thread
// may still ask while the process exits.
struct Dead {
  std::mutex mu;
  std::map<std::string, Clock::time_point> since;
};
Dead &dead() {
  static Dead *d = new Dead;
  return *d;
}
constexpr auto kDeadFor = std::chrono::seconds(10);

bool known_dead(const std::string &ep, Clock::time_point now) {
  Dead &d = dead();
  std::lock_guard<std::mutex> l(d.mu);
  auto it = d.since.find(ep);
  if (it == d.since.end()) return false;
  if (now - it->second < kDeadFor) return true;
  d.since.erase(it);
  return false;
}

void learn(const std::string &ep, bool answered) {
  Dead &d = dead();
  std::lock_guard<std::mutex> l(d.mu);
  if (answered) d.since.erase(ep);
  else d.since[ep] = Clock::now();
}

}  // namespace

Call::Call(long timeout_ms) : ms_(timeout_ms), outer_(t_calls++ == 0) {
  if (outer_) again();
}

Call::Call(const Client &c) : Call(c.config().timeout_ms) {}

Call::~Call() { --t_calls; }

void Call::again() { t_deadline = Clock::now() + std::chrono::milliseconds(ms_); }

Client::Client(Config c) : cfg_(std::move(c)) { global_init(); }

Result Client::post(const char *path, const std::string &body, Json *answer, bool *maybe) {
  // The request is made of the standard library and libcurl only (the
  // store's clients call no kernel code and no caller's callback), so what
  // it can throw is the standard library's: out of memory, no answer.
  try {
    return post_once(path, body, answer, maybe);
  } catch (const std::exception &) {
    return DOWN;
  }
}

Result Client::post_once(const char *path, const std::string &body, Json *answer, bool *maybe) {
  size_t n = cfg_.endpoints.size();
  size_t start = cur_.load();
  // One bound for the request, or what is left of its call's, shared
  // evenly by the endpoints still to try: a member that takes the
  // connection but never answers (stopped) costs only its share, and what
  // it leaves unused goes to the next. Members known not to answer come
  // last.
  Clock::time_point now = Clock::now();
  Clock::time_point end = now + std::chrono::milliseconds(cfg_.timeout_ms);
  if (t_calls > 0 && t_deadline < end) end = t_deadline;
  std::vector<size_t> order, last;
  for (size_t k = 0; k < n; ++k) {
    size_t i = (start + k) % n;
    (known_dead(cfg_.endpoints[i], now) ? last : order).push_back(i);
  }
  order.insert(order.end(), last.begin(), last.end());
  for (size_t k = 0; k < n; ++k) {
    long left = long(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    if (left <= 0) break;
    long share = std::max(left / long(n - k), 1L);
    size_t i = order[k];
    std::string url = cfg_.endpoints[i] + path, text;
    CURL *e = qcurl().easy_init();
    if (!e) return DOWN;
    curl_slist *hdr = qcurl().slist_append(nullptr, "Content-Type: application/json");
    json_post(e, url, body, hdr, collect, &text, share);
    qcurl().easy_setopt(e, CURLOPT_TIMEOUT_MS, share);
    CURLcode rc = qcurl().easy_perform(e);
    long status = 0, sent = 0;
    qcurl().easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    qcurl().easy_getinfo(e, CURLINFO_REQUEST_SIZE, &sent);
    qcurl().slist_free_all(hdr);
    qcurl().easy_cleanup(e);
    // Whatever went wrong once the request was out, the member may carry
    // it out yet.
    Json j;
    if (rc == CURLE_OK && j.parse(text)) {
      const Json &err = j["error"].type == Json::OBJ ? j["error"] : j;
      bool is_err = err["error"].type == Json::STR || err["code"].type == Json::NUM;
      if (is_err && !unavailable(err)) {
        // A refusal: nothing was done.
        cur_.store(i);
        learn(cfg_.endpoints[i], true);
        if (answer) *answer = err;
        return FAIL;
      }
      if (!is_err && status == 200) {
        cur_.store(i);
        learn(cfg_.endpoints[i], true);
        if (answer) *answer = j["result"].type == Json::OBJ ? j["result"] : j;
        return OK;
      }
    }
    if (sent > 0 && maybe) *maybe = true;
    learn(cfg_.endpoints[i], false);
  }
  return DOWN;
}

Result Client::range(const std::string &key, bool prefix, std::vector<Kv> *out, int64_t *rev) {
  std::string body = "{" + kv_field("key", key);
  if (prefix) body += "," + kv_field("range_end", prefix_end(key));
  body += "}";
  Json a;
  Result r = post("/v3/kv/range", body, &a);
  if (r != OK) return r;
  if (out) {
    out->clear();
    for (const Json &k : a["kvs"].items) out->push_back(to_kv(k));
  }
  if (rev) *rev = a["header"]["revision"].num();
  return OK;
}

Result Client::get(const std::string &key, std::string *value, bool *found) {
  std::vector<Kv> kvs;
  Result r = range(key, false, &kvs);
  *found = r == OK && !kvs.empty();
  if (*found && value) *value = kvs[0].value;
  return r;
}

Result Client::put(const std::string &key, const std::string &value, int64_t lease) {
  std::string body = "{" + kv_field("key", key) + "," + kv_field("value", value);
  if (lease) body += ",\"lease\":" + q(std::to_string(lease));
  return post("/v3/kv/put", body + "}", nullptr);
}

Result Client::del(const std::string &key, bool prefix, int64_t *deleted) {
  std::string body = "{" + kv_field("key", key);
  if (prefix) body += "," + kv_field("range_end", prefix_end(key));
  Json a;
  Result r = post("/v3/kv/deleterange", body + "}", &a);
  if (r == OK && deleted) *deleted = a["deleted"].num();
  return r;
}

namespace {

std::string ops_json(const std::vector<Op> &ops) {
  std::string body;
  for (size_t i = 0; i < ops.size(); ++i) {
    const Op &o = ops[i];
    body += i ? "," : "";
    if (o.kind == Op::PUT) {
      body += "{\"request_put\":{" + kv_field("key", o.key) + "," + kv_field("value", o.value);
      if (o.lease) body += ",\"lease\":" + q(std::to_string(o.lease));
      body += "}}";
    } else if (o.kind == Op::RANGE) {
      body += "{\"request_range\":{" + kv_field("key", o.key) + "}}";
    } else {
      body += "{\"request_delete_range\":{" + kv_field("key", o.key);
      if (o.kind == Op::DEL_PREFIX) body += "," + kv_field("range_end", prefix_end(o.key));
      body += "}}";
    }
  }
  return body;
}

}  // namespace

Result Client::txn(const std::vector<Cmp> &cmps, const std::vector<Op> &ops, bool *ok, int64_t *rev,
                   const std::vector<Op> &fail_ops, std::vector<std::vector<Kv>> *ranges, bool *maybe) {
  std::string body = "{\"compare\":[";
  for (size_t i = 0; i < cmps.size(); ++i) {
    const Cmp &c = cmps[i];
    body += i ? ",{" : "{";
    body += kv_field("key", c.key) + ",";
    switch (c.kind) {
      case Cmp::VALUE: body += "\"target\":\"VALUE\",\"result\":\"EQUAL\"," + kv_field("value", c.value); break;
      case Cmp::EXISTS:
      case Cmp::ABSENT:
        body += std::string("\"target\":\"CREATE\",\"result\":\"") + (c.kind == Cmp::EXISTS ? "GREATER" : "EQUAL") +
                "\",\"create_revision\":\"0\"";
        break;
      case Cmp::CREATE:
        body += "\"target\":\"CREATE\",\"result\":\"EQUAL\",\"create_revision\":" + q(std::to_string(c.rev));
        break;
      case Cmp::MOD:
        body += "\"target\":\"MOD\",\"result\":\"EQUAL\",\"mod_revision\":" + q(std::to_string(c.rev));
        break;
    }
    body += "}";
  }
  body += "],\"success\":[" + ops_json(ops) + "],\"failure\":[" + ops_json(fail_ops) + "]}";
  Json a;
  Result r = post("/v3/kv/txn", body, &a, maybe);
  if (r != OK) return r;
  *ok = a["succeeded"].text == "true";
  if (rev) *rev = a["header"]["revision"].num();
  if (ranges) {
    ranges->clear();
    for (const Json &resp : a["responses"].items) {
      const Json &rr = resp["response_range"];
      if (rr.type != Json::OBJ) continue;
      ranges->emplace_back();
      for (const Json &k : rr["kvs"].items) ranges->back().push_back(to_kv(k));
    }
  }
  return OK;
}

namespace {

// Whether a guard holds for the key as read (none: absent).
bool holds(const Cmp &c, const std::vector<Kv> &read) {
  const Kv *kv = read.empty() ? nullptr : &read[0];
  switch (c.kind) {
    case Cmp::EXISTS: return kv != nullptr;
    case Cmp::ABSENT: return kv == nullptr;
    case Cmp::VALUE: return kv && kv->value == c.value;
    case Cmp::CREATE: return (kv ? kv->create_rev : 0) == c.rev;
    case Cmp::MOD: return (kv ? kv->mod_rev : 0) == c.rev;
  }
  return false;
}

}  // namespace

Result Client::put_guarded(const std::vector<std::pair<std::string, std::string>> &kvs, int64_t lease,
                           const std::vector<Cmp> &guards, bool *held, bool *already) {
  *held = true;
  if (already) *already = false;
  bool late = false;
  for (int round = 0; round < 32; ++round) {
    std::vector<Op> reads;
    for (const Cmp &g : guards) reads.push_back({Op::RANGE, g.key, "", 0});
    for (const auto &kv : kvs) reads.push_back({Op::RANGE, kv.first, "", 0});
    bool ok = false;
    std::vector<std::vector<Kv>> got;
    Result r = txn({}, reads, &ok, nullptr, {}, &got);
    if (r != OK) return r;
    if (got.size() != reads.size()) return FAIL;
    for (size_t i = 0; i < guards.size(); ++i)
      if (!holds(guards[i], got[i])) {
        *held = false;
        return OK;
      }
    std::vector<Cmp> cmps = guards;
    std::vector<Op> puts;
    bool same = true;
    for (size_t i = 0; i < kvs.size(); ++i) {
      const std::vector<Kv> &now = got[guards.size() + i];
      same = same && !now.empty() && now[0].value == kvs[i].second && now[0].lease == lease;
      cmps.push_back({Cmp::MOD, kvs[i].first, "", now.empty() ? 0 : now[0].mod_rev});
      puts.push_back({Op::PUT, kvs[i].first, kvs[i].second, lease});
    }
    // An earlier copy of this write that did not answer took effect.
    if (same && (late || round == 0)) {
      if (already && round == 0) *already = true;
      return OK;
    }
    bool maybe = false;
    r = txn(cmps, puts, &ok, nullptr, {}, nullptr, &maybe);
    late = late || maybe;
    if (r != OK) return r;
    if (ok) return OK;
  }
  return FAIL;
}

Result Client::grant(int64_t ttl, int64_t *id) {
  Json a;
  Result r = post("/v3/lease/grant", "{\"TTL\":" + q(std::to_string(ttl)) + "}", &a);
  if (r == OK) *id = a["ID"].num();
  if (r == OK && !*id) return FAIL;
  return r;
}

Result Client::keepalive(int64_t id, bool *alive) {
  Json a;
  Result r = post("/v3/lease/keepalive", "{\"ID\":" + q(std::to_string(id)) + "}", &a);
  *alive = r == OK && a["TTL"].num() > 0;
  return r == FAIL ? OK : r;
}

Result Client::revoke(int64_t id) {
  Result r = post("/v3/lease/revoke", "{\"ID\":" + q(std::to_string(id)) + "}", nullptr);
  return r == FAIL ? OK : r;  // a lease already gone is revoked
}

Result Client::lease_of(const std::string &key, int64_t *lease) {
  std::vector<Kv> kvs;
  Result r = range(key, false, &kvs);
  *lease = r == OK && !kvs.empty() ? kvs[0].lease : 0;
  return r;
}

Keeper::Keeper(Client *c, int64_t ttl, std::function<void()> tick, std::function<void(int64_t)> lost)
    : client_(c), ttl_(ttl), tick_(std::move(tick)), lost_(std::move(lost)), thread_([this] { run(); }) {}

Keeper::~Keeper() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Keeper::add(int64_t lease) {
  std::lock_guard<std::mutex> l(mu_);
  leases_.insert(lease);
}

void Keeper::remove(int64_t lease) {
  std::lock_guard<std::mutex> l(mu_);
  leases_.erase(lease);
}

void Keeper::run() {
  std::unique_lock<std::mutex> l(mu_);
  auto period = std::chrono::milliseconds(std::max<int64_t>(ttl_ * 1000 / 3, 100));
  while (!stop_) {
    cv_.wait_for(l, period);
    if (stop_) break;
    std::set<int64_t> now = leases_;
    l.unlock();
    for (int64_t id : now) {
      bool alive;
      if (client_->keepalive(id, &alive) != OK || alive) continue;
      {
        std::lock_guard<std::mutex> g(mu_);
        leases_.erase(id);
      }
      if (lost_) lost_(id);
    }
    if (tick_) tick_();
    l.lock();
  }
}

Watch::Watch(const Config &c, std::string key, std::string end, int64_t from,
             std::function<void(const Event &)> cb)
    : cfg_(c), key_(std::move(key)), end_(std::move(end)), next_(from), cb_(std::move(cb)) {
  global_init();
  multi_ = qcurl().multi_init();
  thread_ = std::thread([this] { run(); });
}

Watch::~Watch() {
  stop_.store(true);
  qcurl().multi_wakeup(static_cast<CURLM *>(multi_));
  thread_.join();
  qcurl().multi_cleanup(static_cast<CURLM *>(multi_));
}

// Hands out the whole lines the stream has brought; 0 when the stream must
// end (a line that is no watch answer, or one longer than any answer).
size_t Watch::take_lines() {
  size_t from = 0, nl;
  // Only the bytes that came since the last look are searched.
  while ((nl = buf_.find('\n', std::max(from, scanned_))) != std::string::npos) {
    Json j;
    bool good = j.parse(buf_.substr(from, nl - from));
    from = nl + 1;
    scanned_ = from;
    if (!good) return 0;
    const Json &r = j["result"];
    seen_rev_ = std::max(seen_rev_, r["header"]["revision"].num());
    // A revision compacted away: go on from the oldest one kept.
    if (int64_t c = r["compact_revision"].num(); c > 0) next_.store(c);
    if (r.type != Json::OBJ || r["canceled"].text == "true" || r["compact_revision"].num() > 0) return 0;
    if (r["created"].text == "true") created_ = true;
    for (const Json &ev : r["events"].items) {
      Event e{ev["type"].text != "DELETE", to_kv(ev["kv"])};
      next_.store(e.kv.mod_rev + 1);
      cb_(e);
    }
  }
  buf_.erase(0, from);
  scanned_ = buf_.size();
  return buf_.size() > kMaxAnswer ? 0 : 1;
}

// Nothing may unwind through the library's frames: the lines and the
// watch's callback throw only the standard library's exceptions, and
// anything else ends the process here rather than crossing them.
size_t Watch::on_data(char *p, size_t size, size_t n, void *self) noexcept {
  auto *w = static_cast<Watch *>(self);
  try {
    w->buf_.append(p, size * n);
    return w->take_lines() ? size * n : 0;
  } catch (const std::exception &) {
    return 0;
  }
}

bool Watch::stream(const std::string &endpoint) {
  CURLM *m = static_cast<CURLM *>(multi_);
  std::string url = endpoint + "/v3/watch";
  std::string body = "{\"create_request\":{" + kv_field("key", key_) + "," + kv_field("range_end", end_) +
                     ",\"start_revision\":" + q(std::to_string(next_.load())) + "}}";
  CURL *e = qcurl().easy_init();
  if (!e) return false;
  curl_slist *hdr = qcurl().slist_append(nullptr, "Content-Type: application/json");
  json_post(e, url, body, hdr, on_data, this, cfg_.timeout_ms);
  buf_.clear();
  scanned_ = 0;
  created_ = false;
  seen_rev_ = 0;
  // The member the stream is on, asked alone for a quorum read: the stream
  // stays only while it answers.
  Config one = cfg_;
  one.endpoints = {endpoint};
  Client probe(one);
  auto period = std::chrono::milliseconds(std::clamp(cfg_.timeout_ms, 200L, 1000L));
  // How long a sound stream may lag behind its member's revision: it has
  // had the time a member gets to answer to tell of what moved it.
  auto idle = std::chrono::milliseconds(std::clamp(cfg_.timeout_ms, 1000L, 2000L));
  // A stream not made within the bound is no stream.
  Clock::time_point next_probe = Clock::now() + std::chrono::milliseconds(cfg_.timeout_ms);
  bool probed = false, silent = false;
  int64_t behind_rev = 0;  // a revision of the member the stream has not told of yet
  Clock::time_point behind_since{};
  qcurl().multi_add_handle(m, e);
  int running = 1;
  while (running && !stop_.load()) {
    if (qcurl().multi_perform(m, &running) != CURLM_OK) break;
    if (!running) break;
    if (!created_ && Clock::now() >= next_probe) break;
    if (behind_rev && seen_rev_ >= behind_rev) behind_rev = 0;
    if (created_ && (!probed || Clock::now() >= next_probe)) {
      int64_t rev = 0;
      if (probe.range(key_, false, nullptr, &rev) != OK) break;
      probed = true;
      down_.store(false);
      next_probe = Clock::now() + period;
      // The store moved on and the stream has not said so: since when.
      if (seen_rev_ >= rev) {
        behind_rev = 0;
      } else if (!behind_rev) {
        behind_rev = rev;
        behind_since = Clock::now();
      }
    }
    if (behind_rev && Clock::now() - behind_since >= idle) {
      silent = true;
      break;
    }
    // Behind, the stream is looked at often, so that silence is seen soon.
    long wait = behind_rev ? 100 : std::min<long>(period.count(), 1000);
    qcurl().multi_poll(m, nullptr, 0, int(std::max<long>(1, wait)), nullptr);
  }
  qcurl().multi_remove_handle(m, e);
  qcurl().easy_cleanup(e);
  qcurl().slist_free_all(hdr);
  return !silent;
}

void Watch::run() {
  size_t i = 0;
  while (!stop_.load()) {
    // A silent stream's member answers with quorum: the process is not
    // blind while the watch moves, nothing is lost.
    bool broke = stream(cfg_.endpoints[i % cfg_.endpoints.size()]);
    if (stop_.load()) break;
    if (broke) down_.store(true);
    ++i;
    // A short pause before the next endpoint, cut short by a stop.
    qcurl().multi_poll(static_cast<CURLM *>(multi_), nullptr, 0, 100, nullptr);
  }
}

}  // namespace clqne
