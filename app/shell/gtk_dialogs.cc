/*
 * Shows GTK file choosers for callers on other threads and hands back the chosen path. The three
 * public methods differ only in the Ask they pass to run, which queues a job on the default main
 * context and blocks on a future. The job builds and shows the chooser and returns at once;
 * on_response later fulfils the promise, which wakes the caller. Ownership of the promise moves
 * from run to the job and then to the signal handler.
 */
#include "app/shell/gtk_dialogs.h"

#include <cctype>
#include <future>
#include <memory>

namespace kestrava {

// Builds a glob because its letters match only their own case. For example "tar.gz" becomes
// "*.[tT][aA][rR].[gG][zZ]", and digits and dots are copied as they are.
std::string any_case_pattern(std::string_view extension) {
  std::string out = "*.";
  for (const char c : extension) {
    // std::isalpha is undefined for negative values, which a plain char can hold.
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // A wildcard goes into brackets to stand for itself: '?' becomes "[?]".
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

std::string starting_folder(GtkFileChooserAction action) {
  if (action != GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) {
    const gchar* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    // GLib returns null when no downloads folder is set, and a set folder may not exist, so both
    // are tested before it is used.
    if (downloads && g_file_test(downloads, G_FILE_TEST_IS_DIR)) return downloads;
  }
  return g_get_home_dir();
}

namespace {

// Outlives the job that creates it: it stays allocated until the user answers the dialog.
struct Pending {
  GtkFileChooserNative* dialog = nullptr;
  std::promise<std::optional<std::filesystem::path>> choice;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the ownership released when the signal was connected, so the promise is freed on
  // every way out.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // GTK returns a newly allocated name, or null when the choice has no local path; null ends up
    // as nullopt, just like a cancel.
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  pending->choice.set_value(std::move(chosen));
  // GTK does not own a native dialog, so the reference from its creation is dropped here.
  g_object_unref(dialog);
}

}  // namespace

std::optional<std::filesystem::path> GtkDialogs::run(Ask ask) {
  // On the main loop's own thread choice.get() would block the very loop that has to deliver the
  // response.
  if (g_main_context_is_owner(g_main_context_default())) return std::nullopt;
  struct Job {
    GtkDialogs* self;
    Ask ask;
    std::unique_ptr<Pending> pending;
  };
  auto pending = std::make_unique<Pending>();
  // The future has to be taken before pending moves into the job.
  auto choice = pending->choice.get_future();
  auto* job = new Job{this, std::move(ask), std::move(pending)};
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        const Ask& ask = job->ask;
        const bool saving = ask.action == GTK_FILE_CHOOSER_ACTION_SAVE;
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            ask.title.c_str(), job->self->parent_, ask.action, saving ? "_Save" : "_Open", "_Cancel");
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        // Without a folder of its own the chooser opens in "Recent", where a
        // typed path does nothing, and the save dialog in the working folder.
        gtk_file_chooser_set_current_folder(chooser, starting_folder(ask.action).c_str());
        for (const auto& filter : ask.filters) {
          // The new filter has a floating reference, which the chooser takes over when it is
          // added.
          GtkFileFilter* gtk_filter = gtk_file_filter_new();
          gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
          for (const auto& extension : filter.extensions) {
            gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
          }
          gtk_file_chooser_add_filter(chooser, gtk_filter);
        }
        if (saving) {
          gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
          if (!ask.suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, ask.suggested_name.c_str());
        }
        job->pending->dialog = dialog;
        // Connected before the dialog is shown, so no response can be missed. release() leaves
        // on_response as the owner, since the job is deleted when this lambda returns.
        g_signal_connect(dialog, "response", G_CALLBACK(on_response), job->pending.release());
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        // The job is gone after this call, so the callback must not run a second time.
        return G_SOURCE_REMOVE;
      },
      job);
  return choice.get();
}

std::optional<std::filesystem::path> GtkDialogs::pick_folder(const std::string& title) {
  return run({GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, "", {}});
}

std::optional<std::filesystem::path> GtkDialogs::pick_file(const std::string& title,
                                                           const std::vector<DialogFilter>& filters) {
  return run({GTK_FILE_CHOOSER_ACTION_OPEN, title, "", filters});
}

std::optional<std::filesystem::path> GtkDialogs::save_file(const std::string& title, const std::string& suggested_name,
                                                           const std::vector<DialogFilter>& filters) {
  return run({GTK_FILE_CHOOSER_ACTION_SAVE, title, suggested_name, filters});
}

}  // namespace kestrava
