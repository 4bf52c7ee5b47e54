// The generic contexts' published field tables and offset constants, exported
// names, and the event query rule.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <set>
#include <string>

#include "support/kge_host.h"

namespace {

struct Table {
  const char *name;
  const kgsmfv *rows;
  size_t record_size;
  size_t fields;
};

TEST(Kgsm, FieldTablesDescribeTheRecordsInDeclarationOrder) {
  const Table tables[] = {{"kgsmpfv", kgsmpfv, sizeof(kgsmp), 62},
                          {"kgsmsfv", kgsmsfv, sizeof(kgsms), 184},
                          {"kgsmufv", kgsmufv, sizeof(kgsmu), 13}};
  for (const Table &t : tables) {
    std::set<std::string> names;
    size_t n = 0, end = 0;
    for (const kgsmfv *r = t.rows; r->name_kgsmfv; ++r, ++n) {
      EXPECT_TRUE(names.insert(r->name_kgsmfv).second) << r->name_kgsmfv;
      EXPECT_GE(r->offset_kgsmfv, end) << t.name << " " << r->name_kgsmfv;
      EXPECT_GT(r->size_kgsmfv, 0u);
      end = r->offset_kgsmfv + r->size_kgsmfv;
      // Each field's constant is exported under the field's name with the same offset.
      auto *constant = static_cast<const uint32_t *>(dlsym(RTLD_DEFAULT, r->name_kgsmfv));
      ASSERT_NE(constant, nullptr) << r->name_kgsmfv;
      EXPECT_EQ(*constant, r->offset_kgsmfv) << r->name_kgsmfv;
    }
    EXPECT_LE(end, t.record_size);
    EXPECT_EQ(n, t.fields) << t.name;
    const kgsmfv *last = t.rows + n;
    EXPECT_EQ(last->type_kgsmfv, nullptr);
    EXPECT_EQ(last->size_kgsmfv, 0u);
    EXPECT_EQ(last->offset_kgsmfv, 0u);
    EXPECT_NE(dlsym(RTLD_DEFAULT, t.name), nullptr);
  }
  EXPECT_EQ(kgefac_, offsetof(kgsmp, kgefac_));
  EXPECT_EQ(kgepga_, offsetof(kgsmp, kgepga_));
  EXPECT_EQ(kghla95_, offsetof(kgsms, kghla95_));
  EXPECT_EQ(kgsuglo_, offsetof(kgsmu, kgsuglo_));
  auto row = [](const char *name) {
    const kgsmfv *r = kgsmpfv;
    while (r->name_kgsmfv && strcmp(r->name_kgsmfv, name) != 0) ++r;
    return r;
  };
  EXPECT_STREQ(row("kgsfpt_")->type_kgsmfv, "const kgsf *");
  EXPECT_EQ(row("kgsfpt_")->size_kgsmfv, sizeof(void *));
  EXPECT_STREQ(row("kgepga_")->type_kgsmfv, "kgepg");
  EXPECT_EQ(row("kgepga_")->size_kgsmfv, sizeof(kgepg));
  EXPECT_STREQ(row("kgt_pga_table_")->type_kgsmfv, "kgt_table_t * volatile");
  EXPECT_EQ(row("kgsmsp_"), kgsmpfv);
}

TEST(Kgsm, KernelEntryPointsAreExportedByName) {
  for (const char *name : {"kgesec0", "kgesic3", "kgesin", "kgeasnmierr", "kgerse", "kgefec", "kgepop",
                           "kge_push_guard_fr", "kge_reuse_guard_fr", "kge_pop_guard_fr", "kgefaa", "kgebse",
                           "kgerecoserr", "kgestk_canary_fr", "skgmstack", "skgmpprotect", "skgsninit",
                           "__PGOSF146_kgecxd"})
    EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
  EXPECT_EQ(strlen(kgestk_canary_fr), 15u);
}

TEST(Kgsm, EventsAreAskedOnlyWhileTheHostWordIsSet) {
  KgeHost h;
  h.events[10423] = 5;
  EXPECT_EQ(kgsm_event_level(h.ctx(), 10423), 0);
  EXPECT_TRUE(h.asked.empty());
  h.events_word = 1;
  EXPECT_EQ(kgsm_event_level(h.ctx(), 10423), 5);
  h.table().event_level = nullptr;
  EXPECT_EQ(kgsm_event_level(h.ctx(), 10423), 0);
  h.ctx()->kgsdtf_ = nullptr;
  EXPECT_FALSE(kgsm_events_set(h.ctx()));
}

}  // namespace

#include "kgh_host.h"

namespace {

TEST(Kgsm, ProcessLifetimeMemoryComesFromTheTopProcessHeap) {
  kghtest::Host host;
  kgsmp *ctx = host.ctx();
  size_t before = host.used();
  kge_variable_pga_init(ctx, 2);
  ASSERT_NE(ctx->kge_error_snap_arr_, nullptr);
  EXPECT_GE(host.used() - before, 2 * sizeof(kge_error_snap));
  EXPECT_STREQ(ctx->kge_error_snap_arr_[1].before_name, "");
  kgefa *f = kgefaa(ctx, "KALVO", "DUD", 0, nullptr, "AMERICAN_AMERICA.US7ASCII", 0, 2048, 48001, 48002);
  ASSERT_NE(f, nullptr);
  EXPECT_NE(ctx->kgelxg_, nullptr);
  EXPECT_STREQ(kgefa_name(f), "DUD");
  char buf[256];
  kgemem0(ctx, buf, sizeof buf, f, 602);
  EXPECT_STREQ(buf, "DUD-00602: memory fault turned into an error by the process's fault handling");
  kgefaf(ctx);
}

}  // namespace
