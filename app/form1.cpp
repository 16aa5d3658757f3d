#include "app/form1.h"

#include "app/builder_widget.h"
#include "app/count_label.h"
#include "app/signal.h"
#include "app/users.h"
#include "export/friend_list_text.h"
#include "export/safe_file_write.h"
#include "lookup/friend_search.h"
#include "token/access_token.h"

#include <cstdint>
#include <optional>
#include <string>

using vkf::widget;

namespace {

// The client keeps the defaults (system roots, the usual time limits) but for its TLS settings.
vkf::HttpClientOptions client_options(const vkf::TlsSettings& tls) {
    vkf::HttpClientOptions options;
    options.tls = tls;
    return options;
}

}  // namespace

TForm1::TForm1()
    : Form("TForm1"),
      Label1(widget<GtkLabel>(builder(), "Label1")),
      Edit1(widget<GtkEntry>(builder(), "Edit1")),
      Button1(widget<GtkButton>(builder(), "Button1")),
      Label2(widget<GtkLabel>(builder(), "Label2")),
      Button2(widget<GtkButton>(builder(), "Button2")),
      IdHTTP1(client_options(IdSSLIOHandlerSocketOpenSSL1)) {
    vkf::connect_signal<&TForm1::Button1Click>(Button1, "clicked", this);
    vkf::connect_signal<&TForm1::Button2Click>(Button2, "clicked", this);
}

void TForm1::Button1Click(GtkButton* /*Sender*/) {
    vkf::search_friends(
        gtk_entry_get_text(Edit1), vkf::read_access_token(),
        [this](const std::string& url, std::string_view secret) { return IdHTTP1.get(url, secret); }, Users,
        [this](std::int32_t count) { vkf::show_count(Label2, count); });
}

void TForm1::Button2Click(GtkButton* /*Sender*/) {
    // The lines are made before the dialog opens, also when the user will cancel.
    const std::string lines = vkf::friend_list_text(Users);
    if (const std::optional<std::string> path = SaveDialog1.execute()) {
        vkf::write_file_safely(*path, lines);
    }
}
