#include "platform/clqn/clszpln.h"

#include <cstdlib>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

#include "platform/clqn/clqnp.h"

using clqnp::Msg;

struct clszplnh {
  int fd;
};

struct clskrx_id {
  std::string name;
};

struct clskrx_res {
  std::string name;
  std::map<std::string, std::string> attrs;
};

struct clskrx_list {
  int fd;
  std::vector<std::string> ids;
  std::vector<clskrx_res *> res;   // owned
};

namespace {

// The resource-interface context the caller provides clskrx_ctxsize bytes for.
struct KrxCtx {
  int fd;
  uint32_t magic;
};
constexpr uint32_t kKrxMagic = 0x4B525843;

// A broken connection answers 3 (the profile service cannot be reached).
Msg exchange(int fd, int32_t op, std::vector<int64_t> n, std::vector<std::string> s = {}) {
  Msg q;
  q.code = op;
  q.n = std::move(n);
  q.s = std::move(s);
  Msg r;
  if (fd < 0 || !clqnp::write_all(fd, clqnp::encode(q)) || !clqnp::read_msg(fd, r)) {
    r = Msg{};
    r.code = 3;
  }
  return r;
}

KrxCtx *krx(void *ctx) {
  auto *k = static_cast<KrxCtx *>(ctx);
  return k && k->magic == kKrxMagic ? k : nullptr;
}

}  // namespace

extern "C" {

int32_t clszpln_Init(clszplnh **h, int32_t, int32_t, int32_t, const uint32_t *) {
  if (!h) return 16;
  *h = nullptr;
  int fd = clqnp::connect_service();
  if (fd < 0) return 3;
  Msg r = exchange(fd, clqnp::ZINIT, {});
  if (r.code != 0) {
    ssOswClose(fd);
    return r.code;
  }
  auto *c = static_cast<clszplnh *>(ssMemMalloc(sizeof(clszplnh)));  // profile client handle
  if (!c) {
    ssOswClose(fd);
    return 4;
  }
  c->fd = fd;
  *h = c;
  return 0;
}

void clszpln_Term(clszplnh *h) {
  if (!h) return;
  ssOswClose(h->fd);
  ssMemFree(h);
}

int32_t clszpln_dbmsGetItem(clszplnh *h, int32_t item, uint32_t size, char *buf, uint32_t *len) {
  if (!h || !buf || !len) return 16;
  Msg r = exchange(h->fd, clqnp::ZGET, {item, size});
  if (r.code == CLSZPLN_SMALL) *len = uint32_t(r.num(0));
  if (r.code != 0) return r.code;
  const std::string &v = r.str(0);
  if (v.size() >= size) {
    *len = uint32_t(v.size());
    return CLSZPLN_SMALL;
  }
  memcpy(buf, v.data(), v.size());
  buf[v.size()] = '\0';
  *len = uint32_t(v.size());
  return 0;
}

int32_t clszpln_dbmsSetItem(clszplnh *h, clqnh *ch, int32_t item, uint32_t len, const char *value, int32_t *done) {
  if (!h || !ch || !done || (!value && len)) return 16;
  Msg r = exchange(h->fd, clqnp::ZSET, {item}, {std::string(value ? value : "", len)});
  *done = int32_t(r.num(0));
  return r.code;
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
  k->fd = clqnp::connect_service();
  if (k->fd < 0) return 3;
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
  *list = new clskrx_list{krx(ctx)->fd, {}, {}};
  return 0;
}

int32_t clskrx_splist_append(clskrx_list *list, clskrx_id *id, uintptr_t) {
  if (!list || !id) return 1;
  list->ids.push_back(id->name);
  return 0;
}

int32_t clskrx_reslist_create(void *ctx, clskrx_list **list) { return clskrx_splist_create(ctx, list); }

int32_t clskrx_stat2(clskrx_list *list, int32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, clskrx_list *result) {
  if (!list || !result || list->ids.empty()) return 1;
  for (const std::string &name : list->ids) {
    Msg r = exchange(list->fd, clqnp::KRXSTAT, {}, {name});
    if (r.code != 0) return r.code;
    auto *res = new clskrx_res{name, {}};
    for (size_t i = 0; i + 1 < r.s.size(); i += 2) res->attrs[r.s[i]] = r.s[i + 1];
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

int32_t clskrx_register_resource2(clskrx_list *in, uint32_t, uintptr_t, uintptr_t, clskrx_list *out) {
  if (!in || !out || in->res.empty()) return 1;
  for (clskrx_res *res : in->res) {
    std::vector<std::string> s = {res->name};
    for (auto &a : res->attrs) {
      s.push_back(a.first);
      s.push_back(a.second);
    }
    Msg r = exchange(in->fd, clqnp::KRXREG, {}, s);
    if (r.code != 0) return r.code;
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
  ssOswClose(k->fd);
  k->magic = 0;
  k->fd = -1;
  return 0;
}

int32_t clsugetconf(void *, int32_t, int32_t *type) {
  if (!type) return 1;
  int fd = clqnp::connect_service();
  if (fd < 0) return 3;
  Msg r = exchange(fd, clqnp::GETCONF, {});
  ssOswClose(fd);
  if (r.code == 0) *type = int32_t(r.num(0));
  return r.code;
}

}  // extern "C"
