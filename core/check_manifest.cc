/*
 * Takes a manifest table and adds nothing to the report.
 */
#include "core/check_manifest.h"

namespace kestrava {

void check_manifest(const std::filesystem::path&, const toml::table&, Report&) {}

}  // namespace kestrava
