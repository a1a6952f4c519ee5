#include "ui/ui_billboard.h"

#include "combat/watched.h"
#include "platform/networking.h"
#include "platform/ui.h"

namespace tanks {

using namespace platform;

namespace {

Object* MainCameraObject(const World& world) {
  Camera* cam = Camera::Main(world);
  return cam ? &cam->object() : nullptr;
}

}  // namespace

void UIBillboard::Awake() {
  trans = &object();
  camTrans = MainCameraObject(world());
  net_ = &platform::NetworkSystem::Of(world());
}

void UIBillboard::Update() {
  if (!Watched(*net_)) return;  // a dedicated server's labels face nobody
  if (!camTrans) camTrans = MainCameraObject(world());
  if (!camTrans) return;
  // Looking at (own position + camera forward) is looking along the camera's forward.
  trans->SetRotation(LookRotation(camTrans->forward(), camTrans->up()));
  if (scaleWithDistance) {
    size = glm::distance(camTrans->position(), trans->position());
    trans->SetLocalScale(Vec3(size * (scaleMultiplier / 100.f)));
  }
}

}  // namespace tanks
