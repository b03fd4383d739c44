// Native dialogs for the page, modal to the main window. What the user
// picks in a folder or save dialog becomes reachable by the file service
// for the rest of the run; a cancelled dialog answers null and opens
// nothing.

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "core/path_scope.hpp"
#include "platform/gtk/gtk_main_window.hpp"
#include "platform/services.hpp"

namespace uvra::platform::gtk {
namespace {

// Used as the dialog title when the page sends no title or an empty one; see title_of.
const char* const kOpenTitle = "选择文件夹";
const char* const kSaveTitle = "保存文件";

// The page's pending answer and what to do with the path chosen.
struct Pending {
    // Owned by the "response" signal connection: its destroy notify deletes it when the dialog is
    // destroyed, which each response handler does right after answering.
    core::Reply reply;
    // Null for a message box, which picks nothing; for a chooser it records the resolved path in
    // the grants.
    std::function<void(const std::string&)> chosen;
};

class DialogService final : public Service {
public:
    explicit DialogService(std::shared_ptr<core::RunTimeGrants> grants) : grants_(std::move(grants)) {}

    const char* name() const override { return "dialog"; }

    void window_created(MainWindow& main_window) override {
        // Only a GTK main window supplies a parent; with any other window parent_ stays null and
        // dialogs open with no transient parent.
        if (auto* window = dynamic_cast<GtkMainWindow*>(&main_window)) parent_ = window->window();
    }

    void register_commands(core::CommandRouter& router) override {
        using core::ArgType;
        router.add("dialog.open",
                   {{"directory", ArgType::Boolean, false}, {"multiple", ArgType::Boolean, false},
                    {"title", ArgType::String, false, true}},
                   [this](const core::Call& call, core::Reply& reply) {
                       // Refused unless directory is true and multiple is false. Both default to
                       // false, so a call with neither argument is refused as well.
                       if (!call.args.value("directory", false) || call.args.value("multiple", false)) {
                           reply.reject("dialog.open refused: only one folder can be chosen");
                           return;
                       }
                       choose(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title_of(call, kOpenTitle), "选择(_S)", "",
                              std::move(reply), [grants = grants_](const std::string& folder) { grants->add_folder(folder); });
                   });
        router.add("dialog.save", {{"defaultPath", ArgType::String, false, true}, {"title", ArgType::String, false, true}},
                   [this](const core::Call& call, core::Reply& reply) {
                       // A defaultPath that is absent or not a string leaves the proposed name
                       // empty.
                       const auto proposed = call.args.value("defaultPath", nlohmann::json()).is_string()
                                                 ? call.args.at("defaultPath").get<std::string>()
                                                 : std::string();
                       choose(GTK_FILE_CHOOSER_ACTION_SAVE, title_of(call, kSaveTitle), "保存(_S)", proposed,
                              std::move(reply), [grants = grants_](const std::string& file) { grants->add_file(file); });
                   });
        router.add("dialog.message",
                   {{"message", ArgType::String}, {"title", ArgType::String, false, true},
                    {"kind", ArgType::String, false, true}},
                   [this](const core::Call& call, core::Reply& reply) { message(call, std::move(reply)); });
    }

private:
    static std::string title_of(const core::Call& call, const char* fallback) {
        const auto title = call.args.value("title", nlohmann::json());
        // Example: title "" or 5 falls back, title "Export" is used as given.
        return title.is_string() && !title.get<std::string>().empty() ? title.get<std::string>() : fallback;
    }

    void choose(GtkFileChooserAction action, const std::string& title, const char* accept, const std::string& proposed,
                core::Reply reply, std::function<void(const std::string&)> chosen) {
        // Only GTK_RESPONSE_ACCEPT leads on_chosen to read a path; cancelling or closing the
        // window by any other means gives a different response and answers null.
        GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent_, action, "取消(_C)", GTK_RESPONSE_CANCEL,
                                                        accept, GTK_RESPONSE_ACCEPT, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        // Limits choices to local files, so gtk_file_chooser_get_filename can return a path.
        gtk_file_chooser_set_local_only(chooser, TRUE);
        if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            // A proposed name only: a folder in it is the page's guess, not the user's choice.
            const auto slash = proposed.find_last_of("/\\");
            // Example: "docs/report.txt" and "C:\\a\\report.txt" both become "report.txt"; a name
            // with no separator is kept whole, and an empty one stays empty.
            gtk_file_chooser_set_current_name(chooser, (slash == std::string::npos ? proposed : proposed.substr(slash + 1)).c_str());
        }
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        // Both the reply and the callback are moved here, because choose returns before the user
        // answers.
        auto* pending = new Pending{std::move(reply), std::move(chosen)};
        g_signal_connect_data(dialog, "response", G_CALLBACK(&DialogService::on_chosen), pending,
                              [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
                              static_cast<GConnectFlags>(0));
        gtk_widget_show(dialog);
    }

    static void on_chosen(GtkDialog* dialog, gint response, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        // A later response after the page has been answered does nothing.
        if (pending->reply.answered()) return;
        nlohmann::json answer;  // null: cancelled
        if (response == GTK_RESPONSE_ACCEPT) {
            char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
            if (chosen != nullptr) {
                std::string path = chosen;
                g_free(chosen);
                // Only a path that resolves on disk is granted and returned; one that does not
                // gives the page null, just as a cancel would.
                if (const auto resolved = core::resolve_on_disk(path)) {
                    pending->chosen(*resolved);
                    answer = *resolved;
                }
            }
        }
        // The answer comes before the destroy: destroying the dialog runs the destroy notify,
        // which deletes pending.
        pending->reply.resolve(std::move(answer));
        gtk_widget_destroy(GTK_WIDGET(dialog));
    }

    void message(const core::Call& call, core::Reply reply) {
        const auto kind = call.args.value("kind", nlohmann::json());
        // An absent kind (JSON null) or any unknown value shows a warning.
        const GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR
                                    : kind == "info" ? GTK_MESSAGE_INFO
                                                     : GTK_MESSAGE_WARNING;
        // The "%s" format stops a percent sign in the page's message from being read as a format
        // directive.
        GtkWidget* box = gtk_message_dialog_new(parent_, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                                call.args.at("message").get_ref<const std::string&>().c_str());
        gtk_window_set_title(GTK_WINDOW(box), title_of(call, "Uvra").c_str());
        auto* pending = new Pending{std::move(reply), nullptr};
        g_signal_connect_data(box, "response", G_CALLBACK(+[](GtkDialog* dialog, gint, gpointer data) {
                                  auto* waiting = static_cast<Pending*>(data);
                                  // Every response, including closing the box, resolves with no
                                  // value.
                                  if (!waiting->reply.answered()) waiting->reply.resolve();
                                  gtk_widget_destroy(GTK_WIDGET(dialog));
                              }),
                              pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
                              static_cast<GConnectFlags>(0));
        gtk_widget_show(box);
    }

    std::shared_ptr<core::RunTimeGrants> grants_;
    // Null until window_created finds a GTK main window.
    GtkWindow* parent_ = nullptr;
};

}  // namespace
}  // namespace uvra::platform::gtk

namespace uvra::platform {

std::unique_ptr<Service> make_dialog_service(std::shared_ptr<core::RunTimeGrants> grants) {
    return std::make_unique<gtk::DialogService>(std::move(grants));
}

}  // namespace uvra::platform
