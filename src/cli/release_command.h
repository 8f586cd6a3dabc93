// quorvel-check --release=end|close: the window's release steps
// (app/release_steps.h) at a terminal, the same plan and the same question.
#pragma once

#include "cli/options.h"
#include "cli/run.h"

namespace quorvel::cli {

// Looks the target up, analyses it and, when something holds it, releases it
// as `options` say: the plan, the question (unless --yes), the work, and
// what became of each holder with the verdict afterwards. Throws what the
// analysis throws.
int release_target(const Options& options, const CheckServices& services, CheckOutput& output);

}  // namespace quorvel::cli
