// Registers the rewards' component types for content data (call once at start-up).
#pragma once

namespace tanks {
void RegisterRewardsComponents();
}
