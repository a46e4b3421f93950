// The help key of the menus: the one place where "h" leads to the help.
#include "TextMenu/TextMenu.h"

#include "HelpTty/HelpTty.h"

void (*pTextMenuHelp)(TextMenu *menu) = nullptr;

void TextMenuHelp(TextMenu *menu) {
  if (pTextMenuHelp) {
    pTextMenuHelp(menu);
    return;
  }
  if (pTtyHtmlName) {
    TtyHtmlHelp(pTtyHtmlName, pTtyHtmlData, pTtyHtmlTitle);
    return;
  }
  PostMsg("\nNo help is available for this menu.\n");
}
