#pragma once

#include "app/widget_ptr.h"
#include "base/owner.h"

#include <gtk/gtk.h>

#include <string>

namespace vkf {

// A window built from the form description of its class: the GtkBuilder file
// "forms/<Class>.ui" and the layout file "forms/<Class>.layout" in the program's resources.
// A window class without a description cannot be created. The top-level window is the
// description's object named like the class without its "T" (TForm1 → Form1); it is laid out on
// a GtkFixed named "ClientArea", placed at the designed position and scaled to the screen.
class Form {
  public:
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;
    Form(Form&&) = delete;
    Form& operator=(Form&&) = delete;
    virtual ~Form();

    [[nodiscard]] GtkWindow* window() const { return window_.get(); }
    void show();

  protected:
    // Throws when the class has no form description or the description is broken.
    explicit Form(const std::string& class_name);

    // The widgets of the description, looked up by the derived class while it is built.
    [[nodiscard]] GtkBuilder* builder() const { return builder_.get(); }

  private:
    void apply_layout(const std::string& class_name);

    GObjectPtr<GtkBuilder> builder_;
    WidgetPtr<GtkWindow> window_;
};

}  // namespace vkf
