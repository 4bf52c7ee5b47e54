// The profile client, resource interface and configuration query on an
// etcd cluster: values set up under the cluster's prefix, written back,
// and the statuses of a removed key and of a store that is gone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "etcd_cluster.h"
#include "platform/clqn/clqne.h"
#include "platform/clqn/clszpln.h"

namespace {


// The test has a one-member cluster of its own because it kills the member partway through; the
// shared one would be lost to later tests. Its steps build on each other: item 3 is unset until
// written here, and h and ch stay open across the outage.
TEST(Clszpln, ProfileItems) {
  std::string v300(300, 'v');
  ct::EtcdCluster solo(1);
  ct::ClusterPrefix d({"-i", "2=" + v300, "-i", "1=+DATA/spfile.ora"}, &solo);
  ASSERT_TRUE(d.up());
  clszplnh *h = nullptr;
  uint32_t opts[11] = {};
  ASSERT_EQ(clszpln_Init(&h, 0, 1, 0, opts), 0);
  std::vector<char> buf(512, '#');
  uint32_t len = 0;
  // Room must cover the terminator: for 300 characters 128 and 300 are both too small, and 301 is
  // the first size that works. A refused call still reports the length and leaves the '#' fill
  // alone, so a caller can size its buffer from len and ask again.
  EXPECT_EQ(clszpln_dbmsGetItem(h, 2, 128, buf.data(), &len), CLSZPLN_SMALL);
  EXPECT_EQ(len, 300u);
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(clszpln_dbmsGetItem(h, 2, 300, buf.data(), &len), CLSZPLN_SMALL);
  ASSERT_EQ(clszpln_dbmsGetItem(h, 2, 301, buf.data(), &len), 0);
  EXPECT_EQ(len, 300u);
  EXPECT_EQ(std::string(buf.data()), v300);
  EXPECT_EQ(clszpln_dbmsGetItem(h, 3, 128, buf.data(), &len), CLSZPLN_NOT_SET);

  // Writes carry the cluster synchronization handle.
  clqnh *ch = nullptr;
  slos rec{};
  ASSERT_EQ(ct::clqn_open(&rec, &ch), 0);
  int32_t done = -1;
  EXPECT_EQ(clszpln_dbmsSetItem(h, nullptr, 3, 3, "abc", &done), 16);
  // The length decides what is stored: 3 of "abcdef" writes "abc", which is why the next write of
  // "abc" is a duplicate.
  ASSERT_EQ(clszpln_dbmsSetItem(h, ch, 3, 3, "abcdef", &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(clszpln_dbmsSetItem(h, ch, 3, 3, "abc", &done), CLSZPLN_DUPLICATE_VAL);
  EXPECT_EQ(done, 1);
  ASSERT_EQ(clszpln_dbmsGetItem(h, 3, 128, buf.data(), &len), 0);
  EXPECT_STREQ(buf.data(), "abc");
  // A second client sees what the first wrote.
  clszplnh *h2 = nullptr;
  ASSERT_EQ(clszpln_Init(&h2, 0, 1, 0, opts), 0);
  ASSERT_EQ(clszpln_dbmsGetItem(h2, 3, 128, buf.data(), &len), 0);
  EXPECT_STREQ(buf.data(), "abc");
  clszpln_Term(h2);
  // Cleared so that the null check after the failed Init below shows that no handle came out of
  // it.
  h2 = nullptr;

  // The store is gone: nothing is written, every call answers 3.
  solo.stop(0);
  // done still holds 1 from the earlier writes, so the 0 checked next must come from this failed
  // call.
  EXPECT_EQ(clszpln_dbmsSetItem(h, ch, 3, 1, "z", &done), 3);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(clszpln_dbmsGetItem(h, 3, 128, buf.data(), &len), 3);
  EXPECT_EQ(clszpln_Init(&h2, 0, 1, 0, opts), 3);
  EXPECT_EQ(h2, nullptr);
  EXPECT_STREQ(clszpln_getErrStr(3), "profile service cannot be reached");
  EXPECT_STRNE(clszpln_getErrStr(7), "");
  EXPECT_EQ(clqnsterm(&rec, ch), 11);
  clszpln_Term(h);
}

// The read sequence of a resource attribute, as its callers run it.
int read_attr(const char *attr, std::string *out) {
  std::vector<char> room(clskrx_ctxsize());
  void *ctx = room.data();
  int st = clskrx_init_api(ctx, 0, 0, 0, 0, 0);
  if (st) return st;
  clskrx_id *id = nullptr;
  clskrx_list *sp = nullptr, *rl = nullptr;
  clskrx_res *res = nullptr;
  char *val = nullptr;
  // Each step runs only when the one before returned 0, so st ends as the first failure's status
  // and out is set only on full success.
  if (!(st = clskrx_entity_id_create(ctx, "tvk.vxs", 1, &id)) && !(st = clskrx_splist_create(ctx, &sp)) &&
      !(st = clskrx_splist_append(sp, id, 0)) && !(st = clskrx_reslist_create(ctx, &rl)) &&
      !(st = clskrx_stat2(sp, 1, 0, 0, 0, 0, rl)) && !(st = clskrx_reslist_first(rl, &res)) &&
      !(st = clskrx_res_get_attr(res, attr, &val)))
    *out = val;
  clskrx_entity_id_destroy(ctx, &id);
  clskrx_splist_destroy(&sp);
  clskrx_reslist_destroy(&rl);
  clskrx_term(ctx);
  return st;
}

int write_attr(const char *attr, const char *value) {
  std::vector<char> room(clskrx_ctxsize());
  void *ctx = room.data();
  int st = clskrx_init_api(ctx, 0, 0, 0, 0, 0);
  if (st) return st;
  clskrx_res *res = nullptr;
  clskrx_list *in = nullptr, *out = nullptr;
  // The attribute is set after res has joined the list; registration is handed only the list, so
  // the value has to reach it through there.
  if (!(st = clskrx_res_create(ctx, "tvk.vxs", &res)) && !(st = clskrx_reslist_create(ctx, &in)) &&
      !(st = clskrx_reslist_create(ctx, &out)) && !(st = clskrx_reslist_append(in, res)) &&
      !(st = clskrx_res_set_attr(res, attr, value)))
    st = clskrx_register_resource2(in, 0x50, 0, 0, out);
  clskrx_reslist_destroy(&in);
  clskrx_reslist_destroy(&out);
  clskrx_term(ctx);
  return st;
}

TEST(Clskrx, ResourceAttributesAndConfiguration) {
  ct::ClusterPrefix d({"-c", "3", "-r", "SPFILE=+DATA/sp.ora"});
  ASSERT_TRUE(d.up());
  // The store is reached directly, whatever proxy the environment names.
  std::string dead = ct::dead_endpoint();
  ct::Env proxy("http_proxy", dead.c_str());
  std::string v;
  ASSERT_EQ(read_attr("SPFILE", &v), 0);
  EXPECT_EQ(v, "+DATA/sp.ora");
  // 2 means the resource is there but the attribute is not; the 1 further down means the resource
  // itself is missing.
  EXPECT_EQ(read_attr("VXS_DISKSTRING", &v), 2);
  ASSERT_EQ(write_attr("VXS_DISKSTRING", "/dev/sd*"), 0);
  ASSERT_EQ(read_attr("VXS_DISKSTRING", &v), 0);
  EXPECT_EQ(v, "/dev/sd*");
  int32_t type = 1;
  ASSERT_EQ(clsugetconf(nullptr, 0, &type), 0);
  EXPECT_EQ(type, 3);

  // Without its key the resource is not available, and a write does not
  // bring it back.
  ASSERT_TRUE(ct::remove_key("res/tvk.vxs/"));
  EXPECT_EQ(read_attr("SPFILE", &v), 1);
  EXPECT_EQ(write_attr("SPFILE", "x"), 1);
  EXPECT_EQ(read_attr("SPFILE", &v), 1);
  // The configuration type not set reads as 1.
  ASSERT_TRUE(ct::remove_key("cfg/conftype"));
  // A starting value other than 1 proves that the call writes the default rather than leaving type
  // alone.
  type = 7;
  ASSERT_EQ(clsugetconf(nullptr, 0, &type), 0);
  EXPECT_EQ(type, 1);
}

// An unreachable store and an empty endpoint list both give 3, while a store that answers but was
// never set up under the prefix gives 1. The configuration query, the resource read and the
// profile client have to agree on it.
TEST(Clskrx, NoServiceNoConfiguration) {
  struct Case {
    const char *what;
    std::string endpoints, prefix;
    int32_t status;
  } cases[] = {{"no store", ct::dead_endpoint(), "/p/", 3},
               {"no endpoints", "", "/p/", 3},
               {"a prefix not set up", ct::cluster().endpoints(), "/never-set-up/", 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ct::Env eps("QUILL_CLQN_ENDPOINTS", c.endpoints.c_str());
    ct::Env pfx("QUILL_CLQN_PREFIX", c.prefix.c_str());
    ct::Env to("QUILL_CLQN_TIMEOUT_MS", "500");
    int32_t type = 1;
    EXPECT_EQ(clsugetconf(nullptr, 0, &type), c.status);
    std::string v;
    EXPECT_EQ(read_attr("SPFILE", &v), c.status);
    clszplnh *h = nullptr;
    EXPECT_EQ(clszpln_Init(&h, 0, 1, 0, nullptr), c.status);
    EXPECT_EQ(h, nullptr);
  }
}

}  // namespace

namespace {

TEST(ClqnSetup, ASetUpReplacesTheLastAndRefusesWhatItCannotWrite) {
  ct::ClusterPrefix d({"-i", "1=first", "-r", "SPFILE=sp"});
  ASSERT_TRUE(d.up());
  ASSERT_EQ(ct::run_setup({"-i", "2=second"}), 0);
  clszplnh *h = nullptr;
  ASSERT_EQ(clszpln_Init(&h, 0, 1, 0, nullptr), 0);
  char buf[32];
  uint32_t len = 0;
  EXPECT_EQ(clszpln_dbmsGetItem(h, 1, sizeof buf, buf, &len), CLSZPLN_NOT_SET);
  ASSERT_EQ(clszpln_dbmsGetItem(h, 2, sizeof buf, buf, &len), 0);
  EXPECT_STREQ(buf, "second");
  clszpln_Term(h);
  std::string v;
  // 2 and not 1: the second set-up had no -r, and after it the resource itself exists, only
  // without the attribute.
  EXPECT_EQ(read_attr("SPFILE", &v), 2);

  // More than the store takes in one transaction, replaced by a small
  // set-up and a large one again: every node, item and attribute of the
  // last one, nothing of the earlier ones.
  clqne::Config cfg;
  ASSERT_TRUE(clqne::config_from_env(&cfg));
  clqne::Client store(cfg);
  auto count = [&](const std::string &dir) {
    std::vector<clqne::Kv> kvs;
    EXPECT_EQ(store.range(dir, true, &kvs), clqne::OK);
    return kvs.size();
  };
  // etcd takes 128 operations in a transaction by default: 125 nodes and 2 items leave room for
  // one more, and 300 nodes go far past it. The 3-node step in between would count more than 3 if
  // old nodes stayed.
  struct Step {
    std::vector<std::string> args;
    size_t nodes, items;
  } steps[] = {{{"-n", "125", "-i", "1=a", "-i", "2=b"}, 125, 2},
               {{"-n", "3", "-i", "3=c"}, 3, 1},
               {{"-n", "300"}, 300, 0}};
  for (const Step &st : steps) {
    SCOPED_TRACE(st.args[1]);
    ASSERT_EQ(ct::run_setup(st.args), 0);
    EXPECT_EQ(count(clqne::keys::nodes(cfg.prefix)), st.nodes);
    EXPECT_EQ(count(clqne::keys::items(cfg.prefix)), st.items);
    std::string n;
    bool found = false;
    EXPECT_EQ(store.get(clqne::keys::name(cfg.prefix), &n, &found), clqne::OK);
    EXPECT_TRUE(found);
  }

  std::string dead = ct::dead_endpoint();
  // Exit status 2 stands for arguments refused, such as a count of 0, an empty list entry or an
  // option without its value; 1 stands for a well-formed call whose store does not answer.
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {{{"-n", "x"}, 2},           {{"-n", "0"}, 2},         {{"-a", "4"}, 2},
               {{"-N", "1,,2"}, 2},        {{"-i", "one=x"}, 2},     {{"-q", "1"}, 2},
               {{"-e", dead}, 1},          {{"-n"}, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    EXPECT_EQ(ct::run_setup(c.args), c.status);
  }
  // No endpoints in the environment and no -e on the command line count as a usage error, 2, not
  // as an unreachable store, 1.
  ct::Env none("QUILL_CLQN_ENDPOINTS", nullptr);
  EXPECT_EQ(ct::run_setup({}), 2);
}

}  // namespace
