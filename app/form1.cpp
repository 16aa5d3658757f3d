#include "app/form1.h"

#include "app/builder_widget.h"
#include "app/signal.h"

using vkf::widget;

TForm1::TForm1()
    : Form("TForm1"),
      Label1(widget<GtkLabel>(builder(), "Label1")),
      Edit1(widget<GtkEntry>(builder(), "Edit1")),
      Button1(widget<GtkButton>(builder(), "Button1")),
      Label2(widget<GtkLabel>(builder(), "Label2")),
      Button2(widget<GtkButton>(builder(), "Button2")) {
    vkf::connect_signal<&TForm1::Button1Click>(Button1, "clicked", this);
    vkf::connect_signal<&TForm1::Button2Click>(Button2, "clicked", this);
}

void TForm1::Button1Click(GtkButton* /*Sender*/) {
    // The friend lookup runs here.
}

void TForm1::Button2Click(GtkButton* /*Sender*/) {
    // Saving the list runs here.
}
