#include "ui/gtk/front/module_entry.h"
#include "ui/gtk/gtk_user_interface.h"

// The module's one entry point (see ModuleEntry); everything else it holds is
// reached through the UserInterface it returns.
extern "C" __attribute__((visibility("default"))) zeld::ui::UserInterface* zeld_gtk_user_interface(
    zeld::ui::gtk::BusHold claimed) {
    return new zeld::ui::gtk::GtkUserInterface(claimed);
}
