#include "app/app.hpp"
#include "cmd/commands.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::cmd {

// invoice snapshot backfill: gives a snapshot to every live feedback row
// without one; with --dry-run only builds them and reports the counts.
int backfillInvoiceSnapshot(const Flags& flags) {
  const bool dry_run = flags.boolean("dry-run");
  auto a = app::NewApp();
  (void)store::migrateUp(*a->ConfigStore);
  auto result = a->invoice_snapshots.BackfillInvoiceSnapshots(dry_run);
  if (!result) vdlog::plain::Fatalf("backfill failed: %s", result.error().message);
  if (dry_run) {
    vdlog::plain::Printf("dry run: %d/%d invoices would receive a snapshot, %d would fail\n", result->Processed,
                         result->Total, result->Failed);
  } else {
    vdlog::plain::Printf("backfill complete: %d/%d invoices updated, %d failed\n", result->Processed, result->Total,
                         result->Failed);
  }
  return 0;
}

}  // namespace vd::cmd
