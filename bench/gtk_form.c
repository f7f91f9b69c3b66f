/* The same form in plain GTK 3, for the start-up benchmark: a menu bar with
 * File and Help, five labels and fields, four buttons and a status bar in a
 * grid. No toolkit on top of GTK, so it shows what GTK itself costs. */
#include <gtk/gtk.h>

/* Builds the window from the outside in, packing each widget into its parent, then shows the whole
   tree at once and blocks in GTK's main loop. Destroying the window runs Quit, which ends that
   loop and lets main return 0. One running cell number places labels, fields and buttons alike in
   a grid four columns wide. */
static void Quit(GtkWidget* widget, gpointer data) {
    (void)widget;
    (void)data;
    gtk_main_quit();
}

/* The items array has to end with NULL, the only thing that stops the loop. An underscore in the
   title marks its mnemonic, while the items' labels are taken literally. */
static void AddMenu(GtkWidget* bar, const char* title, const char* const* items) {
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(title);
    for (; *items; ++items)
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_label(*items));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
}

int main(int argc, char* argv[]) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_signal_connect(window, "destroy", G_CALLBACK(Quit), NULL);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    GtkWidget* bar = gtk_menu_bar_new();
    static const char* const fileItems[] = {"Crea Archivio", "Quit", NULL};
    static const char* const helpItems[] = {"About", NULL};
    AddMenu(bar, "_File", fileItems);
    AddMenu(bar, "Help", helpItems);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);

    static const char* const labels[] = {"Nome", "Cognome", "Classe", "Sezione",
                                         "Data di Nascita"};
    static const char* const buttons[] = {"Inserisci", "Annulla", "Fine", "Visualizza DAti"};
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_homogeneous(GTK_GRID(grid), TRUE);
    gtk_grid_set_column_homogeneous(GTK_GRID(grid), TRUE);
    int cell = 0;
    /* Each pass fills two cells, label then field: i = 2 starts at cell 4, which is row 1, columns
       0 and 1. */
    for (int i = 0; i < 5; ++i, cell += 2) {
        gtk_grid_attach(GTK_GRID(grid), gtk_label_new(labels[i]), cell % 4, cell / 4, 1, 1);
        GtkWidget* entry = gtk_entry_new();
        if (i == 4)
            gtk_entry_set_text(GTK_ENTRY(entry), "GG/M/AAAA");
        gtk_grid_attach(GTK_GRID(grid), entry, (cell + 1) % 4, (cell + 1) / 4, 1, 1);
    }
    /* Carries on from cell 10, so the buttons take columns 2 and 3 of row 2, then 0 and 1 of row
       3. */
    for (int i = 0; i < 4; ++i, ++cell)
        gtk_grid_attach(GTK_GRID(grid), gtk_button_new_with_label(buttons[i]), cell % 4, cell / 4,
                        1, 1);
    gtk_box_pack_start(GTK_BOX(box), grid, TRUE, TRUE, 0);

    GtkWidget* status = gtk_statusbar_new();
    gtk_box_pack_end(GTK_BOX(box), status, FALSE, FALSE, 0);

    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
