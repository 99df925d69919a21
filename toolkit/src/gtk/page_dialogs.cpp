#include "page_dialogs.h"

#include <utility>

namespace toolkit {

namespace {

// What a shown dialog holds until it is destroyed: the page's question, and the text field of
// a prompt. Destroying the dialog answers the page, so a dialog that goes with its window, or
// is closed in any other way, still lets the page go on.
struct OpenDialog {
  OpenDialog(WebKitScriptDialog* asked, std::function<void(bool)> on_leave)
      : question(webkit_script_dialog_ref(asked)), on_leave_answer(std::move(on_leave)) {}
  ~OpenDialog() {
    webkit_script_dialog_close(question);
    webkit_script_dialog_unref(question);
  }
  OpenDialog(const OpenDialog&) = delete;
  OpenDialog& operator=(const OpenDialog&) = delete;

  WebKitScriptDialog* question;
  std::function<void(bool)> on_leave_answer;
  GtkWidget* entry = nullptr;
};

void on_response(GtkDialog* dialog, int response, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  bool accepted = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(open->question)) {
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      if (open->on_leave_answer)
        open->on_leave_answer(accepted);
      [[fallthrough]];
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(open->question, accepted ? TRUE : FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Left unset, the page's prompt() gives null, as a cancelled prompt does.
      if (accepted)
        webkit_script_dialog_prompt_set_text(open->question,
                                             gtk_entry_get_text(GTK_ENTRY(open->entry)));
      break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_destroy(GtkWidget*, gpointer data) {
  delete static_cast<OpenDialog*>(data);
}

}  // namespace

void show_page_dialog(GtkWindow* parent, WebKitScriptDialog* dialog, const PageDialogTexts& texts,
                      std::function<void(bool leave)> on_leave_answer) {
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  bool leaving = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
  // The page's own words for leaving are not shown: browsers ask in their own words, so that no
  // page can word the question to keep the user.
  const char* message =
      leaving ? texts.leave_question.c_str() : webkit_script_dialog_get_message(dialog);
  GtkWidget* widget = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", message ? message : "");
  gtk_window_set_title(GTK_WINDOW(widget), texts.title.c_str());

  auto* open = new OpenDialog(dialog, std::move(on_leave_answer));
  GtkWidget* answer = nullptr;
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      answer = gtk_dialog_add_button(GTK_DIALOG(widget), texts.ok.c_str(), GTK_RESPONSE_OK);
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      gtk_dialog_add_button(GTK_DIALOG(widget), texts.cancel.c_str(), GTK_RESPONSE_CANCEL);
      answer = gtk_dialog_add_button(GTK_DIALOG(widget), texts.ok.c_str(), GTK_RESPONSE_OK);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      gtk_dialog_add_button(GTK_DIALOG(widget), texts.stay.c_str(), GTK_RESPONSE_CANCEL);
      answer = gtk_dialog_add_button(GTK_DIALOG(widget), texts.leave.c_str(), GTK_RESPONSE_OK);
      break;
  }
  gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    open->entry = gtk_entry_new();
    const char* initial = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_entry_set_text(GTK_ENTRY(open->entry), initial ? initial : "");
    gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget));
    gtk_box_pack_start(GTK_BOX(area), open->entry, FALSE, FALSE, 0);
    gtk_widget_show(open->entry);
  }
  g_signal_connect(widget, "response", G_CALLBACK(on_response), open);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), open);
  gtk_widget_show(widget);
  gtk_widget_grab_focus(open->entry ? open->entry : answer);
}

}  // namespace toolkit
