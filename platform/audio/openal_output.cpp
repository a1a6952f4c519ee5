/*
 * Plays a World's sounds through OpenAL. Clip samples are uploaded once into buffers, and a fixed
 * pool of OpenAL sources, the voices, is shared among all starts. A start looks up its clip's
 * buffer, picks a voice, sets it up and plays it, so a clip must be added before it can sound.
 * Once attached, a system owned by the World updates the listener and then the moving voices at
 * the end of each frame. OpenAL calls act on the current context, so the methods make this
 * output's context current before touching voices, buffers or the listener.
 */
#include "platform/audio/openal_output.h"

#include <AL/al.h>
#include <AL/alc.h>
#ifndef __EMSCRIPTEN__
#include <AL/alext.h>
#endif

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "platform/audio/audio_listener.h"
#include "platform/audio/sound_source.h"
#include "platform/audio/wav_clips.h"
#include "platform/log.h"
#include "platform/ui/camera.h"

namespace platform {

// The open device and its context. The output's destructor closes them after the voices and
// buffers are gone.
struct OpenAlOutput::Device {
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  // Set on a loopback device only (OpenAL Soft's; the browser's OpenAL has none).
  void (*render)(ALCdevice*, ALCvoid*, ALCsizei) = nullptr;
  // Open stores the rate the device reports; OpenLoopback stores the rate its caller asked for.
  int sampleRate = 0;
  std::vector<Camera*> cameras;  // scratch for finding the main camera without allocating
};

// Follows the World's listener once the frame's movement is done. The World owns it, so
// whichever of the World and the output goes first, the other is told.
class OpenAlOutput::ListenerFollower final : public WorldSystem {
 public:
  ListenerFollower(OpenAlOutput& output, World& world) : output_(&output), world_(world) {}
  // When the World goes first, this clears the output's pointer, so the output's destructor does
  // not detach from a World that is gone. After Release there is no output left to tell.
  ~ListenerFollower() override {
    if (output_) output_->follower_ = nullptr;
  }
  void OnFrameEnd() override {
    if (!output_) return;
    // The listener comes first, then the positional voices, both from the poses the frame ended
    // with.
    output_->UpdateListener(world_);
    output_->FollowSources(world_);
  }
  World& world() const { return world_; }
  // The output stops following: it is detached or going away.
  void Release() {
    world_.RemoveSystem(this);
    output_ = nullptr;
  }

 private:
  OpenAlOutput* output_;
  World& world_;
};

namespace {

// The game is left-handed with +Z ahead; OpenAL is right-handed with -Z ahead.
void ToOpenAl(const Vec3& v, ALfloat out[3]) {
  // Only Z changes sign, for positions and directions alike: (1, 2, 3) becomes (1, 2, -3).
  out[0] = v.x;
  out[1] = v.y;
  out[2] = -v.z;
}

// Takes null for either handle, so the failure paths can pass whatever they got. The order
// matters: a context must not be current when it is destroyed, and must be gone before its device
// is closed.
void CloseDevice(ALCdevice* device, ALCcontext* context) {
  if (context) {
    if (alcGetCurrentContext() == context) alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
  }
  if (device) alcCloseDevice(device);
}

}  // namespace

// Returns null when there is no device, no context or not a single voice; the caller then has no
// output to attach.
std::unique_ptr<OpenAlOutput> OpenAlOutput::Open(int voices) {
  ALCdevice* device = alcOpenDevice(nullptr);
  if (!device) {
    LogWarning("No sound device could be opened: the game plays without sound.");
    return nullptr;
  }
  ALCcontext* context = alcCreateContext(device, nullptr);
  if (!context || !alcMakeContextCurrent(context)) {
    LogWarning("The sound device refused a context: the game plays without sound.");
    CloseDevice(device, context);
    return nullptr;
  }
  auto d = std::make_unique<Device>();
  d->device = device;
  d->context = context;
  ALCint rate = 0;
  alcGetIntegerv(device, ALC_FREQUENCY, 1, &rate);
  d->sampleRate = rate;
  std::unique_ptr<OpenAlOutput> output(new OpenAlOutput(std::move(d)));
  // From here the output owns the handles, so returning early closes the context and device
  // through its destructor.
  if (!output->CreateVoices(voices)) return nullptr;
  return output;
}

std::unique_ptr<OpenAlOutput> OpenAlOutput::OpenLoopback(int sampleRate, int voices) {
#ifdef __EMSCRIPTEN__
  LogWarning("The page's OpenAL has no loopback device.");
  return nullptr;
#else
  // The loopback functions belong to an extension, so they are looked up at run time and each is
  // tested before use.
  if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) {
    LogWarning("OpenAL has no loopback device: nothing can be rendered offline.");
    return nullptr;
  }
  auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
      alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  auto supported = reinterpret_cast<LPALCISRENDERFORMATSUPPORTEDSOFT>(
      alcGetProcAddress(nullptr, "alcIsRenderFormatSupportedSOFT"));
  auto render =
      reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
  ALCdevice* device = open ? open(nullptr) : nullptr;
  if (!device || !supported || !render ||
      !supported(device, sampleRate, ALC_STEREO_SOFT, ALC_FLOAT_SOFT)) {
    LogWarning("OpenAL's loopback device cannot render stereo float samples.");
    CloseDevice(device, nullptr);
    return nullptr;
  }
  // No HRTF: plain stereo panning keeps left and right comparable in tests.
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT,
                               ALC_FORMAT_TYPE_SOFT,     ALC_FLOAT_SOFT,
                               ALC_FREQUENCY,            sampleRate,
                               ALC_HRTF_SOFT,            ALC_FALSE,
                               0};
  ALCcontext* context = alcCreateContext(device, attributes);
  if (!context || !alcMakeContextCurrent(context)) {
    LogWarning("OpenAL's loopback device refused a context.");
    CloseDevice(device, context);
    return nullptr;
  }
  auto d = std::make_unique<Device>();
  d->device = device;
  d->context = context;
  // A non-null render function is also what marks the output as loopback, for isLoopback and
  // Render.
  d->render = render;
  d->sampleRate = sampleRate;
  std::unique_ptr<OpenAlOutput> output(new OpenAlOutput(std::move(d)));
  if (!output->CreateVoices(voices)) return nullptr;
  return output;
#endif
}

// The distance model is state of the current context, so both open functions make the context
// current before constructing the output.
OpenAlOutput::OpenAlOutput(std::unique_ptr<Device> device) : device_(std::move(device)) {
  alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
}

OpenAlOutput::~OpenAlOutput() {
  // Detaching needs the voices and the context, so it comes before either is released. Sources are
  // then deleted before buffers, because OpenAL refuses to delete a buffer that is still attached
  // to a source.
  if (follower_) Detach(follower_->world());
  MakeCurrent();
  for (Voice& v : voices_) {
    alSourceStop(v.source);
    alDeleteSources(1, &v.source);
  }
  for (ClipBuffer& b : buffers_) alDeleteBuffers(1, &b.buffer);
  CloseDevice(device_->device, device_->context);
}

// Creates between 1 and kMaxVoices voices. Getting fewer than asked is accepted with a warning;
// only getting none fails.
bool OpenAlOutput::CreateVoices(int voices) {
  voices = std::clamp(voices, 1, kMaxVoices);
  voices_.reserve(static_cast<size_t>(voices));
  // Clears any older error, so the first check below reports on alGenSources alone.
  alGetError();
  for (int i = 0; i < voices; ++i) {
    ALuint source = 0;
    alGenSources(1, &source);
    if (alGetError() != AL_NO_ERROR) {
      if (voices_.empty()) {
        LogWarning("The sound device gave no voices: the game plays without sound.");
        return false;
      }
      LogWarning("The sound device gave only " + std::to_string(voices_.size()) + " of " +
                 std::to_string(voices) + " voices.");
      break;
    }
    // With a rolloff of 1 the gain is the reference distance divided by the distance: full up to
    // kReferenceDistance, half at twice that. Beyond kMaxDistance it falls no further.
    alSourcef(source, AL_REFERENCE_DISTANCE, kReferenceDistance);
    alSourcef(source, AL_MAX_DISTANCE, kMaxDistance);
    alSourcef(source, AL_ROLLOFF_FACTOR, 1.f);
    Voice v;
    v.source = source;
    voices_.push_back(v);
  }
  return true;
}

void OpenAlOutput::MakeCurrent() const {
  if (alcGetCurrentContext() != device_->context) alcMakeContextCurrent(device_->context);
}

// Registers each readable .wav file under its name without the extension, so "shot.wav" becomes
// the clip "shot". The count covers new uploads only: a clip the device already holds gets its
// length updated but is not counted.
int OpenAlOutput::LoadClips(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  int count = 0;
  WavSound sound;
  // With an error code, a folder that cannot be opened gives an empty loop instead of an
  // exception, and the warning below follows.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".wav") continue;
    if (!ReadWavFile(entry.path().string(), sound)) continue;
    const AudioClip* clip = RegisterAudioClip(entry.path().stem().string(),
                                              static_cast<float>(sound.lengthSeconds()));
    // Samples of all channels are interleaved: 88200 samples in 2 channels are 44100 frames.
    const size_t frames = sound.samples.size() / static_cast<size_t>(sound.channels);
    if (AddClip(clip, sound.samples.data(), frames, sound.channels, sound.sampleRate)) ++count;
  }
  if (ec) LogWarning("Sounds folder " + folder + " cannot be read: " + ec.message());
  return count;
}

// Clips are keyed by pointer, so `clip` must stay valid as long as the output; registry clips do.
// A clip that is already uploaded is refused and its buffer stays as it was. OpenAL copies the
// samples, so the caller may reuse its memory afterwards.
bool OpenAlOutput::AddClip(const AudioClip* clip, const int16_t* samples, size_t frames,
                           int channels, int sampleRate) {
  if (!clip || !samples || frames == 0 || (channels != 1 && channels != 2) || sampleRate <= 0 ||
      HasClip(clip)) {
    return false;
  }
  MakeCurrent();
  alGetError();
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  // For example, 100 stereo frames take 100 * 2 * 2 = 400 bytes.
  const auto bytes = static_cast<ALsizei>(frames * static_cast<size_t>(channels) * sizeof(int16_t));
  alBufferData(buffer, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, samples, bytes,
               sampleRate);
  if (alGetError() != AL_NO_ERROR) {
    alDeleteBuffers(1, &buffer);
    LogWarning("Sound clip '" + clip->name + "' could not be uploaded.");
    return false;
  }
  buffers_.push_back({clip, buffer});
  return true;
}

bool OpenAlOutput::HasClip(const AudioClip* clip) const { return BufferOf(clip) != 0; }

// Returns 0 for an unknown clip; OpenAL never hands out 0 as the name of a generated buffer.
unsigned OpenAlOutput::BufferOf(const AudioClip* clip) const {
  for (const ClipBuffer& b : buffers_) {
    if (b.clip == clip) return b.buffer;
  }
  return 0;
}

// A paused voice counts as busy, so it is not handed out as free.
bool OpenAlOutput::IsBusy(const Voice& voice) const {
  ALint state = AL_STOPPED;
  alGetSourcei(voice.source, AL_SOURCE_STATE, &state);
  return state == AL_PLAYING || state == AL_PAUSED;
}

int OpenAlOutput::busyVoices() const {
  MakeCurrent();
  return static_cast<int>(
      std::count_if(voices_.begin(), voices_.end(), [&](const Voice& v) { return IsBusy(v); }));
}

// Needs at least one voice, which Play checks first. Example with every voice busy: a loop started
// as number 1 and one-shots as 5 and 7; number 5 is cut, although the loop is older.
OpenAlOutput::Voice* OpenAlOutput::PickVoice(const SoundSource& source, const SoundPlay& play) {
  // A source's main voice restarts in place: Play replaces what the source played before.
  if (!play.oneShot) {
    for (Voice& v : voices_) {
      // Matches even when the voice has finished, so a source never holds two main voices. The
      // owner pointer is only compared, never followed.
      if (!v.oneShot && v.owner == &source && v.object == play.object) return &v;
    }
  }
  // Every voice busy: cut the oldest short sound (a one-shot, or a pooled positional sound
  // playing as its source's own clip), which loses least. Music and other loops give way only
  // when every voice loops.
  Voice* oldestShort = nullptr;
  Voice* oldest = nullptr;
  for (Voice& v : voices_) {
    if (!IsBusy(v)) return &v;
    if (!v.loop && (!oldestShort || v.started < oldestShort->started)) oldestShort = &v;
    if (!oldest || v.started < oldest->started) oldest = &v;
  }
  ++stolen_;
  return oldestShort ? oldestShort : oldest;
}

void OpenAlOutput::Play(const SoundSource& source, const SoundPlay& play) {
  const ALuint buffer = BufferOf(play.clip);
  // A clip without a buffer is dropped silently.
  if (!buffer || voices_.empty()) return;
  MakeCurrent();
  Voice* voice = PickVoice(source, play);
  const ALuint s = voice->source;
  // OpenAL does not let the buffer of a playing source be changed, so the voice is stopped first.
  alSourceStop(s);
  alSourcei(s, AL_BUFFER, static_cast<ALint>(buffer));
  // OpenAL plays no reversed sound: the speed is the size of the pitch, kept above zero.
  alSourcef(s, AL_PITCH, std::max(std::fabs(play.pitch), 0.01f));
  // The source's own volume only; the master volume is applied once, as the listener's gain.
  alSourcef(s, AL_GAIN, std::clamp(play.volume, 0.f, 1.f));
  alSourcei(s, AL_LOOPING, play.loop ? AL_TRUE : AL_FALSE);
  ALfloat position[3] = {0.f, 0.f, 0.f};
  if (play.spatial) ToOpenAl(play.position, position);
  // A sound that is not positional sits at zero relative to the listener, so it moves with the
  // listener and distance does not weaken it.
  alSourcei(s, AL_SOURCE_RELATIVE, play.spatial ? AL_FALSE : AL_TRUE);
  alSourcefv(s, AL_POSITION, position);
  alSourcePlay(s);
  voice->object = play.object;
  voice->owner = &source;
  voice->oneShot = play.oneShot;
  voice->loop = play.loop;
  voice->spatial = play.spatial;
  // A rising number rather than a time, so two starts in the same frame still have an order for
  // PickVoice.
  voice->started = ++sequence_;
}

void OpenAlOutput::Stop(const SoundSource& source) {
  const ObjectId id = source.object().id();
  for (Voice& v : voices_) {
    if (v.oneShot || v.owner != &source || v.object != id) continue;
    MakeCurrent();
    alSourceStop(v.source);
    // Without an owner the voice is no longer matched by PickVoice or moved by FollowSources.
    v.owner = nullptr;
    v.object = ObjectId{};
  }
}

void OpenAlOutput::SetMasterVolume(float volume) {
  MakeCurrent();
  alListenerf(AL_GAIN, std::clamp(volume, 0.f, 1.f));
}

// The output follows one World at a time: attaching to another detaches the first, while attaching
// to the same World again keeps the follower.
void OpenAlOutput::Attach(World& world) {
  if (follower_ && &follower_->world() != &world) Detach(follower_->world());
  if (!follower_) {
    follower_ = static_cast<ListenerFollower*>(
        world.OwnSystem(std::make_unique<ListenerFollower>(*this, world)));
  }
  Audio::Of(world).SetOutput(this);
  UpdateListener(world);
  // Loops already running on the device before (music started with the scene) are heard
  // from now on, from their start.
  std::vector<SoundSource*> sources;
  world.FindComponents(sources);
  for (SoundSource* source : sources) {
    if (source->loop && source->isPlaying()) source->Play();
  }
}

void OpenAlOutput::Detach(World& world) {
  Audio& audio = Audio::Of(world);
  // A device installed since then by someone else is left in place.
  if (&audio.output() == this) audio.SetOutput(nullptr);
  if (follower_ && &follower_->world() == &world) {
    follower_->Release();
    follower_ = nullptr;
  }
  MakeCurrent();
  // Silences one-shots too. The uploaded buffers stay, so a later Attach needs no new loading.
  for (Voice& v : voices_) {
    alSourceStop(v.source);
    v.owner = nullptr;
    v.object = ObjectId{};
  }
}

// Listens from the first active camera, or from an active AudioListener found through that
// camera's object. Without an active camera the listener keeps its last pose.
void OpenAlOutput::UpdateListener(const World& world) {
  world.FindComponents(device_->cameras);
  const Camera* main = nullptr;
  for (const Camera* cam : device_->cameras) {
    if (cam->IsActiveAndEnabled()) {
      main = cam;
      break;
    }
  }
  if (!main) return;
  const Object* ears = &main->object();
  const AudioListener* listener = ears->GetComponentInChildren<AudioListener>();
  if (listener && listener->IsActiveAndEnabled()) ears = &listener->object();
  SetListenerPose(ears->position(), ears->rotation());
}

void OpenAlOutput::FollowSources(const World& world) {
  MakeCurrent();
  for (Voice& v : voices_) {
    // One-shots stay where they started; a source's own clip moves with its object.
    if (v.oneShot || !v.spatial || !v.owner || !IsBusy(v)) continue;
    // Looked up by id each frame because the object may be gone; its voice then stays at its last
    // position.
    const Object* o = world.Find(v.object);
    if (!o) continue;
    ALfloat p[3];
    ToOpenAl(o->position(), p);
    alSourcefv(v.source, AL_POSITION, p);
  }
}

void OpenAlOutput::SetListenerPose(const Vec3& position, const Quat& rotation) {
  MakeCurrent();
  ALfloat p[3];
  ToOpenAl(position, p);
  // OpenAL takes six numbers, the forward vector and then up. Without rotation that is (0, 0, -1)
  // and (0, 1, 0).
  ALfloat orientation[6];
  ToOpenAl(rotation * kForward, orientation);
  ToOpenAl(rotation * kUp, orientation + 3);
  alListenerfv(AL_POSITION, p);
  alListenerfv(AL_ORIENTATION, orientation);
}

bool OpenAlOutput::isLoopback() const { return device_->render != nullptr; }

int OpenAlOutput::sampleRate() const { return device_->sampleRate; }

// `interleaved` must hold two floats per frame: 480 frames need 960. On an ordinary device nothing
// is written.
void OpenAlOutput::Render(float* interleaved, int frames) {
  if (!device_->render || frames <= 0) return;
  MakeCurrent();
  device_->render(device_->device, interleaved, frames);
}

}  // namespace platform
