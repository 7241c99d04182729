// The read-only proof on the PATH the application's children get.
#include "shell/env/login_env.h"
#include "shell/risk/read_proof.h"

namespace vek::shell {

bool proves_read_only(std::string_view command) {
    auto path = effective_path();
    return proves_read_only(command, path ? std::string_view(*path) : std::string_view(kFallbackPath));
}

}  // namespace vek::shell
