/*
 * Registers the main menu's single component type, UIMain, with the platform.
 */
#include "ui/register_menu_components.h"

#include "ui/ui_main.h"

namespace tanks {

void RegisterMenuComponents() { platform::RegisterComponent<UIMain>(); }

}  // namespace tanks
