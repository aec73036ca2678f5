// File and message dialogs of the GTK3 back end.
#include <gtk/gtk.h>

#include <algorithm>
#include <string>

#include "platform/gtk/GtkSupport.h"

namespace {

// "*.*" means every file on this platform.
std::string GtkPattern(const std::string& mask) { return mask == "*.*" ? std::string("*") : mask; }

std::string DialogText(const std::string& text) {
  std::string t = GtkText(text);
  std::string out;
  for (std::size_t i = 0; i < t.size(); i++) {
    if (t[i] == '\r') {
      out += '\n';
      if (i + 1 < t.size() && t[i + 1] == '\n') i++;
    } else {
      out += t[i];
    }
  }
  return out;
}

// Puts a dialog of its natural size at the screen centre, like the
// toolkit's own boxes, with or without a window manager: the window
// manager is asked to keep the place (a user position) for the dialog
// itself, not for its frame (static gravity).
void PlaceAtScreenCentre(GtkWindow* window, TPoint screen) {
  GtkRequisition natural{};
  gtk_widget_get_preferred_size(GTK_WIDGET(window), nullptr, &natural);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_gravity(window, GDK_GRAVITY_STATIC);
  gtk_window_move(window, std::max((screen.X - natural.width) / 2, 0), std::max((screen.Y - natural.height) / 2, 0));
  GdkGeometry geometry{};
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_USER_POS);
}

// Time between two looks at the stop request while a dialog runs.
constexpr guint StopPollMs = 50;

struct TDialogStop {
  GtkDialog* Dialog;
  gint Response;
};

gboolean AnswerWhenStopped(gpointer data) {
  const auto* stop = static_cast<const TDialogStop*>(data);
  if (ModalStopRequested()) gtk_dialog_response(stop->Dialog, stop->Response);
  return G_SOURCE_CONTINUE;
}

// gtk_dialog_run that gives up with stopResponse once the platform's stop
// request holds (already at the start, or while the dialog is up).
gint RunDialog(GtkDialog* dialog, gint stopResponse) {
  if (ModalStopRequested()) return stopResponse;
  TDialogStop stop{dialog, stopResponse};
  const guint source = g_timeout_add(StopPollMs, AnswerWhenStopped, &stop);
  const gint response = gtk_dialog_run(dialog);
  g_source_remove(source);
  return response;
}

}  // namespace

bool TGtkPlatform::FileDialog(TFileDialogRequest& request) {
  GtkFileChooserAction action = request.Save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(GtkText(request.Title).c_str(), nullptr, action, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, request.Save ? "_Save" : "_Open",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  std::vector<TFileFilterEntry> entries = ParseFileFilter(request.Filter);
  for (std::size_t i = 0; i < entries.size(); i++) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, GtkText(entries[i].Description).c_str());
    for (const std::string& m : entries[i].Masks) gtk_file_filter_add_pattern(f, GtkPattern(m).c_str());
    gtk_file_chooser_add_filter(chooser, f);  // the chooser takes the reference
    if (int(i) + 1 == request.FilterIndex) gtk_file_chooser_set_filter(chooser, f);
  }
  if (request.Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, (request.Options & ofOverwritePrompt) != 0);
  std::string folder = request.InitialDir;
  if (!request.FileName.empty()) {
    std::string dir = ExtractFilePath(request.FileName);
    if (!dir.empty()) folder = dir;
  }
  if (!folder.empty() && DirectoryExists(folder)) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  if (!request.FileName.empty()) {
    if (request.Save)
      gtk_file_chooser_set_current_name(chooser, GtkText(ExtractFileName(request.FileName)).c_str());
    else if (FileExists(request.FileName))
      gtk_file_chooser_set_filename(chooser, request.FileName.c_str());
  }
  bool ok = false;
  for (;;) {
    gint response = RunDialog(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    if (response != GTK_RESPONSE_ACCEPT) break;
    gchar* name = gtk_file_chooser_get_filename(chooser);
    if (!name) break;
    std::string path = name;
    g_free(name);
    if (!request.Save || !FileExists(path)) path = ApplyDefaultExt(path, request.DefaultExt);
    if ((request.Options & ofFileMustExist) && !FileExists(path)) continue;  // ask again
    request.FileName = path;
    ok = true;
    break;
  }
  // Hidden first and destroyed after the pending events (the release of
  // the key that confirmed it) have been handled.
  gtk_widget_hide(dialog);
  ProcessMessages();
  gtk_widget_destroy(dialog);
  ProcessMessages();
  return ok;
}

int TGtkPlatform::MessageDialog(const std::string& caption, const std::string& text, TMsgDlgType type,
                                uint32_t buttons) {
  GtkMessageType t = GTK_MESSAGE_OTHER;
  switch (type) {
    case TMsgDlgType::mtWarning: t = GTK_MESSAGE_WARNING; break;
    case TMsgDlgType::mtError: t = GTK_MESSAGE_ERROR; break;
    case TMsgDlgType::mtInformation: t = GTK_MESSAGE_INFO; break;
    case TMsgDlgType::mtConfirmation: t = GTK_MESSAGE_QUESTION; break;
    case TMsgDlgType::mtCustom: t = GTK_MESSAGE_OTHER; break;
  }
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, t, GTK_BUTTONS_NONE, "%s", DialogText(text).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), GtkText(caption).c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  int first = mrNone;
  auto add = [&](uint32_t bit, const char* label, int result) {
    if (!(buttons & bit)) return;
    gtk_dialog_add_button(GTK_DIALOG(dialog), label, result);
    if (first == mrNone) first = result;
  };
  add(mbYes, "_Yes", mrYes);
  add(mbNo, "_No", mrNo);
  add(mbOK, "_OK", mrOk);
  add(mbCancel, "_Cancel", mrCancel);
  if (first == mrNone) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", mrOk);
    first = mrOk;
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), first);
  PlaceAtScreenCentre(GTK_WINDOW(dialog), ScreenSize());
  gint response = RunDialog(GTK_DIALOG(dialog), ModalStopAnswer(buttons));
  gtk_widget_destroy(dialog);
  ProcessMessages();
  // Closing the dialog by other means (window button, Escape) is Cancel.
  switch (response) {
    case mrYes:
    case mrNo:
    case mrOk:
    case mrCancel: return response;
    default: return mrCancel;
  }
}
