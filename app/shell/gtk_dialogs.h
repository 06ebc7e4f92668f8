// The window's native dialogs: GtkFileChooserNative, always run on the main
// loop. A command's worker thread calls these methods and waits while the
// main thread shows the dialog and keeps drawing the window.
//
// Thread safety: the Dialogs methods may be called from any thread except
// the main loop's own (which would wait on itself; they answer cancelled
// there). set_parent runs on the main thread.
#pragma once

#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "app/dialogs.h"

namespace kestrava {

// A glob that matches the extension in any letter case: "zip" -> "*.[zZ][iI][pP]".
std::string any_case_pattern(std::string_view extension);

// Where a dialog opens, so a typed path works at once: the user's downloads
// folder for files to open or save, home for folders; home as well when the
// downloads folder is not set or not there.
std::string starting_folder(GtkFileChooserAction action);

class GtkDialogs : public Dialogs {
 public:
  void set_parent(GtkWindow* parent) { parent_ = parent; }

  std::optional<std::filesystem::path> pick_folder(const std::string& title) override;
  std::optional<std::filesystem::path> pick_file(const std::string& title,
                                                 const std::vector<DialogFilter>& filters) override;
  std::optional<std::filesystem::path> save_file(const std::string& title, const std::string& suggested_name,
                                                 const std::vector<DialogFilter>& filters) override;

 private:
  struct Ask {
    GtkFileChooserAction action;
    std::string title;
    std::string suggested_name;
    std::vector<DialogFilter> filters;
  };
  std::optional<std::filesystem::path> run(Ask ask);

  GtkWindow* parent_ = nullptr;
};

}  // namespace kestrava
