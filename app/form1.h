#pragma once

#include "app/form.h"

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
    // The components that are not shown (the HTTP client, its TLS transport and the save
    // dialog) join here as IdSSLIOHandlerSocketOpenSSL1, IdHTTP1 and SaveDialog1.

    void Button1Click(GtkButton* Sender);
    void Button2Click(GtkButton* Sender);
};
