// The help key of the menus: the one place where "h" leads to the help.
#include "TextMenu/TextMenu.h"

void (*pTextMenuHelp)(TextMenu *menu) = nullptr;

void TextMenuHelp(TextMenu *menu) {
  if (pTextMenuHelp) {
    pTextMenuHelp(menu);
    return;
  }
  PostMsg("\nNo help is available for this menu.\n");
}
