// "pack_mod": a ready-to-share ZIP of one mod from the last "check_mod",
// checked again once written. Holds the App lock only to copy what it needs
// from the kept check; the dialog, packing and re-check run without it. The
// copy keeps the check's temporary folder alive meanwhile, so a newer
// "check_mod" cannot delete the files being packed.
#include <memory>

#include "app/commands/commands.h"
#include "core/base/text.h"
#include "core/checker/share_zip.h"
#include "core/library/inspect.h"

namespace kestrava {
namespace {

struct PackSource {
  std::filesystem::path dir;
  std::string id;
  bool is_loader = false;
  std::shared_ptr<const TempDir> temp;
};

uint64_t count_errors(const Inspection& inspection) {
  uint64_t errors = 0;
  for (const FoundMod& mod : inspection.found) {
    for (const Issue& issue : mod.report.issues) {
      if (issue.level == Level::error) ++errors;
    }
  }
  return errors;
}

}  // namespace

Result<nlohmann::json> cmd_pack_mod(CommandContext& context) {
  const uint64_t index = context.index("index");
  PackSource source;
  {
    std::lock_guard lock(context.app().mutex);
    const auto& kept = context.app().check_result;
    if (!kept || index >= kept->inspection.found.size()) return fail("Check the mod again first.");
    const FoundMod& mod = kept->inspection.found[index];
    source = PackSource{mod.dir, mod.id, mod.part == ModPart::loader, kept->inspection.temp};
  }
  // The id names the suggested file and the archive's top folder.
  if (!is_usable_pack_name(source.id)) return fail("This mod has no usable id.");

  const auto chosen = context.dialogs().save_file("Save the ready-to-share ZIP", source.id + ".zip",
                                                  {DialogFilter{"ZIP", {"zip"}}});
  if (!chosen || chosen->empty() || !chosen->has_filename()) return nullptr;
  auto path_value = path_json(*chosen);
  if (!path_value) return std::unexpected(path_value.error());

  auto files = pack_share_zip(source.dir, source.id, *chosen, source.is_loader ? "mods/" : "");
  if (!files) return std::unexpected(files.error());
  auto recheck = inspect_download(*chosen, nullptr);
  if (!recheck) return std::unexpected(recheck.error());

  nlohmann::json answer = nlohmann::json::object();
  answer["path"] = std::move(*path_value);
  answer["files"] = *files;
  answer["bytes"] = size_of_path(*chosen);
  answer["errors"] = count_errors(*recheck);
  return answer;
}

}  // namespace kestrava
