// Registers the main menu's components (UIMain) for content data.
#pragma once

namespace tanks {

void RegisterMenuComponents();

}  // namespace tanks
