#pragma once

#include "app/form.h"
#include "app/save_dialog.h"
#include "http/http_client.h"
#include "http/tls_settings.h"

#include <gtk/gtk.h>

// The main window: the member id to look up, the search button, the friend count and the save
// button. Built from its form description; the widgets belong to the window.
class TForm1 : public vkf::Form {
  public:
    TForm1();

    GtkLabel* Label1;
    GtkEntry* Edit1;
    GtkButton* Button1;
    GtkLabel* Label2;
    GtkButton* Button2;
    // Not shown: the TLS settings of the HTTP client, the client itself (one connection and the
    // service's cookies for the whole run) and the file-save dialog.
    vkf::TlsSettings IdSSLIOHandlerSocketOpenSSL1;
    vkf::HttpClient IdHTTP1;
    vkf::SaveDialog SaveDialog1;

    void Button1Click(GtkButton* Sender);
    void Button2Click(GtkButton* Sender);
};
