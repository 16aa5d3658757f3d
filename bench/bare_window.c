/* The same window written straight on GTK 2: no form description, no resources, no scaling.
   The start-up benchmark compares the program against this. With an icon folder as its argument
   (holding <n>x<n>/vkfriends.png) it also sets the application icon in the program's six sizes,
   for a like-for-like comparison of everything but the icon. */
#include <gtk/gtk.h>

static GtkWidget* place(GtkFixed* fixed, GtkWidget* widget, int x, int y, int width, int height) {
    gtk_widget_set_size_request(widget, width, height);
    gtk_fixed_put(fixed, widget, x, y);
    return widget;
}

static gboolean on_delete(GtkWidget* window, GdkEvent* event, gpointer data) {
    (void)window;
    (void)event;
    (void)data;
    gtk_main_quit();
    return TRUE;
}

static void set_icons(const char* folder) {
    static const int sizes[] = {256, 128, 64, 48, 32, 16};
    GList* icons = NULL;
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        gchar* path = g_strdup_printf("%s/%dx%d/vkfriends.png", folder, sizes[i], sizes[i]);
        GdkPixbuf* icon = gdk_pixbuf_new_from_file(path, NULL);
        g_free(path);
        if (icon != NULL) {
            icons = g_list_append(icons, icon);
        }
    }
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc > 1) {
        set_icons(argv[1]);
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Парсер ");
    gtk_window_set_default_size(GTK_WINDOW(window), 225, 176);
    GtkWidget* fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window), fixed);
    place(GTK_FIXED(fixed), gtk_label_new("ID"), 16, 8, -1, -1);
    GtkWidget* edit = place(GTK_FIXED(fixed), gtk_entry_new(), 16, 32, 136, 23);
    gtk_entry_set_text(GTK_ENTRY(edit), "100000001");
    place(GTK_FIXED(fixed), gtk_button_new_with_label("Найти"), 16, 64, 104, 25);
    place(GTK_FIXED(fixed), gtk_label_new("Найдено 0 друзей"), 16, 104, -1, -1);
    place(GTK_FIXED(fixed), gtk_button_new_with_label("Сохранить"), 16, 128, 104, 25);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), NULL);
    gtk_window_move(GTK_WINDOW(window), 323, 264);
    gtk_widget_show_all(window);
    gtk_main();
    gtk_widget_destroy(window);
    return 0;
}
