// Profile client, cluster resource interface and configuration query
// (clszpln.h) on clqne's etcd store; client/kgzpln is its caller.
#include "platform/clqn/clszpln.h"

#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "platform/clqn/clqne.h"

using clqne::Client;

struct clszplnh {
  Client client;
  explicit clszplnh(clqne::Config c) : client(std::move(c)) {}
};

struct clskrx_id {
  std::string name;
};

struct clskrx_res {
  std::string name;
  std::map<std::string, std::string> attrs;
};

struct clskrx_list {
  Client *client;
  std::vector<std::string> ids;
  std::vector<clskrx_res *> res;   // owned
};

namespace {

// The resource-interface context the caller provides clskrx_ctxsize bytes for.
struct KrxCtx {
  Client *client;
  uint32_t magic;
};
constexpr uint32_t kKrxMagic = 0x4B525843;
constexpr int32_t kUnreachable = 3;

KrxCtx *krx(void *ctx) {
  auto *k = static_cast<KrxCtx *>(ctx);
  return k && k->magic == kKrxMagic ? k : nullptr;
}

// A client on the configured cluster once its prefix answers as set up;
// 3 when no store member answers (or none is configured), 1 when the
// prefix holds no cluster.
int32_t open_client(Client **out) {
  clqne::Config cfg;
  if (!clqne::config_from_env(&cfg)) return kUnreachable;
  auto *c = static_cast<Client *>(ssMemMalloc(sizeof(Client)));  // store client
  if (!c) return 4;
  new (c) Client(std::move(cfg));
  bool found = false;
  clqne::Result r = c->get(clqne::keys::name(c->prefix()), nullptr, &found);
  int32_t s = r == clqne::DOWN ? kUnreachable : (r != clqne::OK || !found) ? 1 : 0;
  if (s) {
    c->~Client();
    ssMemFree(c);
    return s;
  }
  *out = c;
  return 0;
}

void close_client(Client *c) {
  if (!c) return;
  c->~Client();
  ssMemFree(c);
}

int32_t down_or(clqne::Result r, int32_t other) { return r == clqne::DOWN ? kUnreachable : other; }

std::string item_key(Client *c, int32_t item) { return clqne::keys::items(c->prefix()) + std::to_string(item); }

}  // namespace

extern "C" {

int32_t clszpln_Init(clszplnh **h, int32_t, int32_t, int32_t, const uint32_t *) {
  if (!h) return 16;
  *h = nullptr;
  Client *c = nullptr;
  if (int32_t s = open_client(&c)) return s;
  auto *z = static_cast<clszplnh *>(ssMemMalloc(sizeof(clszplnh)));  // profile client handle
  if (!z) {
    close_client(c);
    return 4;
  }
  new (z) clszplnh(c->config());
  close_client(c);
  *h = z;
  return 0;
}

void clszpln_Term(clszplnh *h) {
  if (!h) return;
  h->~clszplnh();
  ssMemFree(h);
}

int32_t clszpln_dbmsGetItem(clszplnh *h, int32_t item, uint32_t size, char *buf, uint32_t *len) {
  if (!h || !buf || !len) return 16;
  std::string v;
  bool found = false;
  clqne::Result r = h->client.get(item_key(&h->client, item), &v, &found);
  if (r != clqne::OK) return down_or(r, 1);
  if (!found) return CLSZPLN_NOT_SET;
  *len = uint32_t(v.size());
  // The buffer needs room for the terminator too.
  if (v.size() >= size) return CLSZPLN_SMALL;
  memcpy(buf, v.data(), v.size());
  buf[v.size()] = '\0';
  return 0;
}

int32_t clszpln_dbmsSetItem(clszplnh *h, clqnh *ch, int32_t item, uint32_t len, const char *value, int32_t *done) {
  if (!h || !ch || !done || (!value && len)) return 16;
  *done = 0;
  if (item < 1 || item > 3) return 16;
  std::string key = item_key(&h->client, item), v(value ? value : "", len);
  clqne::Call call(h->client);
  bool held = false, already = false;
  clqne::Result r = h->client.put_guarded({{key, v}}, 0, {}, &held, &already);
  if (r != clqne::OK) return down_or(r, 1);
  *done = 1;
  return already ? CLSZPLN_DUPLICATE_VAL : 0;
}

const char *clszpln_getErrStr(int32_t status) {
  switch (status) {
    case 0: return "success";
    case 3: return "profile service cannot be reached";
    case 4: return "out of memory";
    case 5: return "item not set";
    case 6: return "buffer too small";
    case 16: return "bad arguments";
    case 32: return "duplicate value";
    default: return "profile service error";
  }
}

size_t clskrx_ctxsize(void) { return sizeof(KrxCtx); }

int32_t clskrx_init_api(void *ctx, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  if (!ctx) return 1;
  auto *k = static_cast<KrxCtx *>(ctx);
  k->magic = 0;
  k->client = nullptr;
  if (int32_t s = open_client(&k->client)) return s;
  k->magic = kKrxMagic;
  return 0;
}

int32_t clskrx_entity_id_create(void *ctx, const char *name, int32_t, clskrx_id **id) {
  if (!krx(ctx) || !name || !id) return 1;
  *id = new clskrx_id{name};
  return 0;
}

int32_t clskrx_splist_create(void *ctx, clskrx_list **list) {
  if (!krx(ctx) || !list) return 1;
  *list = new clskrx_list{krx(ctx)->client, {}, {}};
  return 0;
}

int32_t clskrx_splist_append(clskrx_list *list, clskrx_id *id, uintptr_t) {
  if (!list || !id) return 1;
  list->ids.push_back(id->name);
  return 0;
}

int32_t clskrx_reslist_create(void *ctx, clskrx_list **list) { return clskrx_splist_create(ctx, list); }

// A resource is there while its marker key is; its attributes are the keys
// below the marker.
int32_t clskrx_stat2(clskrx_list *list, int32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, clskrx_list *result) {
  if (!list || !result || list->ids.empty()) return 1;
  clqne::Call call(*list->client);
  for (const std::string &name : list->ids) {
    std::string dir = clqne::keys::res(list->client->prefix(), name);
    std::vector<clqne::Kv> kvs;
    clqne::Result r = list->client->range(dir, true, &kvs);
    if (r != clqne::OK) return down_or(r, 1);
    if (kvs.empty() || kvs[0].key != dir) return 1;
    auto *res = new clskrx_res{name, {}};
    for (size_t i = 1; i < kvs.size(); ++i)
      if (kvs[i].key.size() > dir.size() && kvs[i].key.compare(0, dir.size(), dir) == 0)
        res->attrs[kvs[i].key.substr(dir.size())] = kvs[i].value;
    result->res.push_back(res);
  }
  return 0;
}

int32_t clskrx_reslist_first(clskrx_list *list, clskrx_res **res) {
  if (!list || !res || list->res.empty()) return 1;
  *res = list->res.front();
  return 0;
}

int32_t clskrx_res_get_attr(clskrx_res *res, const char *name, char **value) {
  if (!res || !name || !value) return 1;
  auto it = res->attrs.find(name);
  if (it == res->attrs.end()) return 2;
  *value = it->second.data();
  return 0;
}

int32_t clskrx_res_create(void *ctx, const char *name, clskrx_res **res) {
  if (!krx(ctx) || !name || !res) return 1;
  *res = new clskrx_res{name, {}};
  return 0;
}

int32_t clskrx_reslist_append(clskrx_list *list, clskrx_res *res) {
  if (!list || !res) return 1;
  list->res.push_back(res);  // the list owns it from here
  return 0;
}

int32_t clskrx_res_set_attr(clskrx_res *res, const char *name, const char *value) {
  if (!res || !name || !value) return 1;
  res->attrs[name] = value;
  return 0;
}

// The attributes are written in one transaction, only while the resource
// is there.
int32_t clskrx_register_resource2(clskrx_list *in, uint32_t, uintptr_t, uintptr_t, clskrx_list *out) {
  if (!in || !out || in->res.empty()) return 1;
  clqne::Call call(*in->client);
  for (clskrx_res *res : in->res) {
    std::string dir = clqne::keys::res(in->client->prefix(), res->name);
    std::vector<std::pair<std::string, std::string>> kvs;
    for (auto &a : res->attrs) kvs.push_back({dir + a.first, a.second});
    bool held = false;
    clqne::Result r = in->client->put_guarded(kvs, 0, {{clqne::Cmp::EXISTS, dir, ""}}, &held);
    if (r != clqne::OK) return down_or(r, 1);
    if (!held) return 1;
  }
  return 0;
}

int32_t clskrx_entity_id_destroy(void *, clskrx_id **id) {
  if (id && *id) {
    delete *id;
    *id = nullptr;
  }
  return 0;
}

int32_t clskrx_splist_destroy(clskrx_list **list) {
  if (list && *list) {
    for (clskrx_res *r : (*list)->res) delete r;
    delete *list;
    *list = nullptr;
  }
  return 0;
}

int32_t clskrx_reslist_destroy(clskrx_list **list) { return clskrx_splist_destroy(list); }

int32_t clskrx_term(void *ctx) {
  KrxCtx *k = krx(ctx);
  if (!k) return 1;
  close_client(k->client);
  k->magic = 0;
  k->client = nullptr;
  return 0;
}

int32_t clsugetconf(void *, int32_t, int32_t *type) {
  if (!type) return 1;
  clqne::Config cfg;
  clqne::config_from_env(&cfg);
  clqne::Call call(cfg.timeout_ms);  // the cluster's check and the read
  Client *c = nullptr;
  if (int32_t s = open_client(&c)) return s;
  std::string v;
  bool found = false;
  clqne::Result r = c->get(clqne::keys::conftype(c->prefix()), &v, &found);
  close_client(c);
  if (r != clqne::OK) return down_or(r, 1);
  *type = found ? int32_t(atol(v.c_str())) : 1;
  return 0;
}

}  // extern "C"
