// varnoke: pages the bulletin board's operator on a numeric pager, in one
// fixed run (paging/run.h), and ends.
#include "paging/run.h"
#include "services/failure/start_up.h"
#include "services/system/posix_system.h"

int main() {
  varnoke::PosixSystem system;
  varnoke::startProgram(system, [](varnoke::RunContext& run) { varnoke::pageSysOp(run); });
}
