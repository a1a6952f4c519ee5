/*
 * Turns key and mouse events into held states plus edges that last until the next BeginFrame. Of
 * finds the World's instance or creates and registers it.
 */
#include "platform/input.h"

#include <memory>

namespace platform {

Input& Input::Of(World& world) {
  if (Input* input = world.Instance<Input>()) return *input;
  auto* input = static_cast<Input*>(world.OwnSystem(std::make_unique<Input>()));
  world.ClaimInstance(input, InstancePolicy::FirstWins);
  return *input;
}

void Input::BeginFrame() {
  pressed_.fill(false);
  released_.fill(false);
  buttonsPressed_.fill(false);
  scroll_ = 0.f;
  touched_ = false;
}

void Input::SetKey(Key key, bool down) {
  const size_t i = Index(key);
  // Index 0 holds Unknown and out-of-range keys, which are ignored. A press and release within one
  // frame leaves both edges set and the key up.
  if (i == 0 || keys_[i] == down) return;
  keys_[i] = down;
  (down ? pressed_ : released_)[i] = true;
}

void Input::SetMouseButton(MouseButton button, bool down) {
  const size_t i = Index(button);
  if (buttons_[i] == down) return;
  buttons_[i] = down;
  if (down) buttonsPressed_[i] = true;
}

void Input::SetMousePosition(Vec2 pixels) {
  mousePosition_ = pixels;
  hasMouse_ = true;
}

void Input::ReleaseAll() {
  // Going through SetKey gives up edges to held keys only.
  for (size_t i = 1; i < kKeys; ++i) SetKey(static_cast<Key>(i), false);
  for (size_t i = 0; i < kButtons; ++i) SetMouseButton(static_cast<MouseButton>(i), false);
}

}  // namespace platform
