// The cluster clients' store: etcd's v3 API through its HTTP/JSON gateway
// over libcurl (no gRPC or protobuf dependency; keys and values travel in
// base64). Every request is bounded by the configured timeout across all
// endpoints together, and so is every call of the clients made of several
// requests (a Call on the calling thread), and raises no signal; an
// endpoint that does not answer, times out, has no quorum or answers
// something other than a result moves the client to the next one, and when
// none answers the result is DOWN. The clients of one process share what
// they learned of an endpoint that did not answer: it is tried last for a
// while. Answers are at most kMaxAnswer bytes.
//
// A member that did not answer may still carry the request out later (a
// stopped member applies what it had read when it runs again), so a
// request is only ever sent to another member when its second application
// changes nothing: reads, and writes guarded by the revisions they expect
// (a create guarded by the key's absence, a delete by the key's create
// revision, a put by its mod revision). Such a write reports through
// *maybe that an earlier copy of it may still be carried out; its caller
// then finds out what took effect before it goes on, and makes sure the
// late copy cannot apply afterwards.
//
// Configuration comes from the environment:
//   QUILL_CLQN_ENDPOINTS  comma-separated client URLs of the etcd cluster
//   QUILL_CLQN_PREFIX     the cluster's key prefix (default "/quill/")
//   QUILL_CLQN_NODE       this node's number (default: the lowest node)
//   QUILL_CLQN_TTL        lease time of members and locks in seconds (10)
//   QUILL_CLQN_TIMEOUT_MS bound of one request in milliseconds (3000)
#ifndef QUILL_PLATFORM_CLQN_CLQNE_H
#define QUILL_PLATFORM_CLQN_CLQNE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace clqne {

enum Result { OK = 0, DOWN = 1, FAIL = 2 };

struct Config {
  std::vector<std::string> endpoints;
  std::string prefix = "/quill/";
  int32_t node = -1;  // -1: not given
  int64_t ttl = 10;
  long timeout_ms = 3000;
};

// false when no endpoint is configured.
bool config_from_env(Config *c);

struct Kv {
  std::string key, value;
  int64_t create_rev = 0, mod_rev = 0, lease = 0;
};

// Answers beyond this many bytes are refused, as a peer's that never ends.
constexpr size_t kMaxAnswer = size_t(16) << 20;

// One operation of a transaction; a RANGE reads the key (its answer in the
// transaction's ranges, in order).
struct Op {
  enum Kind { PUT, DEL, DEL_PREFIX, RANGE } kind;
  std::string key, value;
  int64_t lease = 0;
};

// A transaction guard: the key exists (created) or not, or has this value,
// or this create or mod revision (0: the key is absent).
struct Cmp {
  enum Kind { EXISTS, ABSENT, VALUE, CREATE, MOD } kind;
  std::string key, value;
  int64_t rev = 0;
};

// A tiny JSON tree, enough for the gateway's answers. Numbers keep their text.
struct Json {
  enum Type { NUL, BOOL, NUM, STR, ARR, OBJ } type = NUL;
  std::string text;
  std::vector<Json> items;
  struct Field;  // a name and its value, complete below
  std::vector<Field> fields;
  const Json &operator[](const char *name) const;
  const Json &operator[](size_t i) const;
  int64_t num() const;  // numbers and numeric strings; 0 otherwise
  bool parse(const std::string &s);
};
struct Json::Field {
  std::string first;
  Json second;
};

// Where a cluster keeps what, under its prefix p: the set-up command writes
// the cfg/ keys, the items and the resources; the clients the rest.
namespace keys {
inline std::string name(const std::string &p) { return p + "cfg/name"; }
inline std::string guid(const std::string &p) { return p + "cfg/guid"; }
inline std::string conftype(const std::string &p) { return p + "cfg/conftype"; }
inline std::string attrs(const std::string &p) { return p + "cfg/attr/"; }
inline std::string nodes(const std::string &p) { return p + "cfg/node/"; }
inline std::string items(const std::string &p) { return p + "item/"; }
// A resource's marker key; its attributes are the keys below it.
inline std::string res(const std::string &p, const std::string &name) { return p + "res/" + name + "/"; }
// Names may hold any byte, so a group's keys carry its name in hex.
std::string group(const std::string &p, const std::string &name);
inline std::string lock(const std::string &p, uint32_t id) { return p + "lock/" + std::to_string(id) + "/"; }
}  // namespace keys

std::string b64(const std::string &s);
std::string unb64(const std::string &s);
// The end of the key range that holds every key starting with p.
std::string prefix_end(const std::string &p);

class Client;

// One bound for a whole call: the requests made on this thread while a Call
// lives share the deadline of the outermost one.
class Call {
 public:
  explicit Call(long timeout_ms);
  explicit Call(const Client &c);
  ~Call();
  // The call waits its turn (a lock another holds) and starts anew: a
  // fresh bound from now, for the outermost Call too.
  void again();

 private:
  long ms_;
  bool outer_;
};

class Client {
 public:
  explicit Client(Config c);
  const Config &config() const { return cfg_; }
  const std::string &prefix() const { return cfg_.prefix; }

  // *rev: the store's revision when the read was served.
  Result range(const std::string &key, bool prefix, std::vector<Kv> *out, int64_t *rev = nullptr);
  Result get(const std::string &key, std::string *value, bool *found);
  // Unguarded writes: for the set-up command and tests, whose repeats
  // write the same thing.
  Result put(const std::string &key, const std::string &value, int64_t lease = 0);
  Result del(const std::string &key, bool prefix, int64_t *deleted = nullptr);
  // Carries out ops when every guard holds, else fail_ops; *ok tells which
  // branch ran, *ranges holds the answers of the branch's RANGE operations.
  Result txn(const std::vector<Cmp> &cmps, const std::vector<Op> &ops, bool *ok, int64_t *rev = nullptr,
             const std::vector<Op> &fail_ops = {}, std::vector<std::vector<Kv>> *ranges = nullptr,
             bool *maybe = nullptr);
  // Writes every key's value (on lease) while the guards hold, guarded as
  // well by each key's mod revision as read just before: a late copy of the
  // write finds the revisions moved on and changes nothing. Written again
  // when another writer came between. *held is false when a guard failed
  // (nothing written); *already (when given) tells that every value stood
  // before this call.
  Result put_guarded(const std::vector<std::pair<std::string, std::string>> &kvs, int64_t lease,
                     const std::vector<Cmp> &guards, bool *held, bool *already = nullptr);
  // A lease no one knows of lapses by itself: a grant is sent again freely.
  Result grant(int64_t ttl, int64_t *id);
  // *alive is false when the lease is gone.
  Result keepalive(int64_t id, bool *alive);
  Result revoke(int64_t id);
  // The lease a key was written with, 0 when none or no such key.
  Result lease_of(const std::string &key, int64_t *lease);

  // One POST to the gateway; the answer's JSON into *answer. *maybe (when
  // given) is set when a member may have received the request without
  // answering it.
  Result post(const char *path, const std::string &body, Json *answer, bool *maybe = nullptr);

 private:
  Result post_once(const char *path, const std::string &body, Json *answer, bool *maybe);
  Config cfg_;
  std::atomic<size_t> cur_{0};  // the endpoint that answered last
};

// Keeps a set of leases alive from a thread of its own, every third of
// their time to live, and runs tick (when given) as often; a lease the
// store says is gone leaves the set and is handed to lost (when given).
class Keeper {
 public:
  Keeper(Client *c, int64_t ttl, std::function<void()> tick = nullptr,
         std::function<void(int64_t)> lost = nullptr);
  ~Keeper();
  void add(int64_t lease);
  void remove(int64_t lease);

 private:
  void run();
  Client *client_;
  int64_t ttl_;
  std::function<void()> tick_;
  std::function<void(int64_t)> lost_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<int64_t> leases_;
  bool stop_ = false;
  std::thread thread_;
};

// Watches a key range from a revision on, from a thread of its own, and
// hands each event, in revision order, to the callback. It reconnects to the
// next endpoint when the stream breaks, or when its member stops answering
// or loses quorum (a member without quorum keeps its streams open but has
// nothing to send, so the watch asks the same member for a quorum read
// every probe period), from the revision after the last event seen. A
// stream that stays behind its member's revision (it sends nothing, though
// the store moved on) for the idle bound is silent and moves too. down()
// tells whether it has no stream on a member that answers with quorum.
struct Event {
  bool put;  // false: delete
  Kv kv;
};

class Watch {
 public:
  Watch(const Config &c, std::string key, std::string end, int64_t from, std::function<void(const Event &)> cb);
  ~Watch();
  bool down() const { return down_.load(); }

 private:
  void run();
  // false when the stream was left silent while its member answered.
  bool stream(const std::string &endpoint);
  static size_t on_data(char *p, size_t size, size_t n, void *self) noexcept;
  size_t take_lines();
  Config cfg_;
  std::string key_, end_;
  std::atomic<int64_t> next_;
  std::function<void(const Event &)> cb_;
  std::string buf_;     // the stream's bytes after its last whole line
  size_t scanned_ = 0;  // how far buf_ holds no newline
  bool created_ = false;
  int64_t seen_rev_ = 0;  // the store's revision the stream last told of
  std::atomic<bool> down_{false};
  std::atomic<bool> stop_{false};
  void *multi_;  // the CURLM the thread waits in; woken to stop
  std::thread thread_;
};

}  // namespace clqne

#endif
