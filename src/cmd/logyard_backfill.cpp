#include "app/app.hpp"
#include "cmd/commands.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::cmd {

// logyard name backfill: names the logyards of every local source after its
// property; with --dry-run only reports what it would rename.
int backfillLogyardName(const Flags& flags) {
  const bool dry_run = flags.boolean("dry-run");
  auto a = app::NewApp();
  (void)store::migrateUp(*a->ConfigStore);
  auto result = a->sources.BackfillLogyardNames(dry_run);
  if (!result) vdlog::plain::Fatalf("backfill failed: %s", result.error().message);
  if (dry_run) {
    vdlog::plain::Printf("dry run: %d logyards would be renamed across %d sources (%d failed)\n", result->Renamed,
                         result->Sources, result->Failed);
  } else {
    vdlog::plain::Printf("backfill complete: %d logyards renamed across %d sources (%d failed)\n", result->Renamed,
                         result->Sources, result->Failed);
  }
  return 0;
}

}  // namespace vd::cmd
