/*
 * Registers the platform's audio and particle types first, then the three ui component types whose
 * content data can refer to them.
 */
#include "ui/register_components.h"

#include "platform/audio.h"
#include "platform/particles.h"
#include "ui/audio_manager.h"
#include "ui/dont_destroy_manager.h"
#include "ui/particle_color.h"

namespace tanks {

void RegisterUiComponents() {
  platform::RegisterAudioComponents();
  platform::RegisterParticleComponents();
  platform::RegisterComponent<AudioManager>();
  platform::RegisterComponent<ParticleColor>();
  platform::RegisterComponent<DontDestroyManager>();
}

}  // namespace tanks
