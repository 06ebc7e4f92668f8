// The native dialogs a command may open: folder, open-file and save-file.
//
// A command calls these on its own worker thread and waits for the choice;
// implementations run the dialog wherever their toolkit needs it (the window
// runs it on the main loop; tests answer from a script). nullopt means the
// user cancelled. Thread safety: every method may be called from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrava {

struct DialogFilter {
  std::string name;                      // "Mod downloads"
  std::vector<std::string> extensions;   // without dots: "zip", "7z"
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual std::optional<std::filesystem::path> pick_folder(const std::string& title) = 0;
  virtual std::optional<std::filesystem::path> pick_file(const std::string& title,
                                                         const std::vector<DialogFilter>& filters) = 0;
  virtual std::optional<std::filesystem::path> save_file(const std::string& title,
                                                         const std::string& suggested_name,
                                                         const std::vector<DialogFilter>& filters) = 0;
};

}  // namespace kestrava
