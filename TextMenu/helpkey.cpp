// The help key of the menus. The engine knows no help viewer: whoever wires one in sets
// pTextMenuHelp (the terminal help does so with TtyHelpInstallKey).
#include "TextMenu/TextMenu.h"

#include "TextMenu/menu_int.h"

void (*pTextMenuHelp)(TextMenu *menu) = nullptr;

void TextMenuHelp(TextMenu *menu) {
  if (pTextMenuHelp) {
    pTextMenuHelp(menu);
    return;
  }
  PostMsg("%s", menuTextOr(25, 1035, "\nNo help is available for this menu.\n").c_str());
}
