// The help key of the menus. The engine knows no help viewer: whoever wires one in sets
// pTextMenuHelp (the terminal help does so with TtyHelpInstallKey).
#include "TextMenu/TextMenu.h"

void (*pTextMenuHelp)(TextMenu *menu) = nullptr;

void TextMenuHelp(TextMenu *menu) {
  if (pTextMenuHelp) {
    pTextMenuHelp(menu);
    return;
  }
  PostMsg("\nNo help is available for this menu.\n");
}
