// Registration of the ui folder's component types for content data.
#pragma once

namespace tanks {

// Registers AudioManager, ParticleColor and DontDestroyManager, and the platform types they
// refer to (SoundSource, ParticleSystem). Call once at start-up, before content is loaded.
void RegisterUiComponents();

}  // namespace tanks
