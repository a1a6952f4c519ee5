#include "platform/physics/colliders.h"

#include <cmath>

#include "platform/physics/physics_system.h"

namespace platform {

// --- Collider

void Collider::OnEnable() { PhysicsSystem::Of(world()).Register(*this); }

void Collider::OnDisable() { PhysicsSystem::Of(world()).Unregister(*this, /*keepBody=*/true); }

void Collider::OnDestroy() { PhysicsSystem::Of(world()).Unregister(*this, /*keepBody=*/false); }

bool Collider::NeedsRebuild() const { return !PhysicsSystem::Of(world()).BodyMatches(*this); }

void Collider::Rebuild() {
  PhysicsSystem& system = PhysicsSystem::Of(world());
  system.Unregister(*this, /*keepBody=*/false);
  if (IsActiveAndEnabled()) system.Register(*this);
}

ShapeDesc BoxCollider::Shape(const Vec3& scale) const {
  return ShapeDesc::Box(glm::abs(size * scale) * 0.5f, center * scale);
}

ShapeDesc SphereCollider::Shape(const Vec3& scale) const {
  const Vec3 s = glm::abs(scale);
  return ShapeDesc::Sphere(radius * std::max(s.x, std::max(s.y, s.z)), center * scale);
}

ShapeDesc CapsuleCollider::Shape(const Vec3& scale) const {
  const Vec3 s = glm::abs(scale);
  return ShapeDesc::Capsule(radius * std::max(s.x, s.z), height * s.y, center * scale);
}

// --- Rigidbody

BodyId Rigidbody::Body() const {
  const Collider* c = object().GetComponent<Collider>();
  return c ? c->body() : BodyId{};
}

Vec3 Rigidbody::velocity() const {
  const BodyId b = Body();
  return b.IsNull() ? Vec3(0.f) : PhysicsSystem::Of(world()).physics().GetLinearVelocity(b);
}

void Rigidbody::SetVelocity(const Vec3& v) {
  const BodyId b = Body();
  if (!b.IsNull()) PhysicsSystem::Of(world()).physics().SetLinearVelocity(b, v);
}

Vec3 Rigidbody::angularVelocity() const {
  const BodyId b = Body();
  return b.IsNull() ? Vec3(0.f) : PhysicsSystem::Of(world()).physics().GetAngularVelocity(b);
}

void Rigidbody::SetAngularVelocity(const Vec3& v) {
  const BodyId b = Body();
  if (!b.IsNull()) PhysicsSystem::Of(world()).physics().SetAngularVelocity(b, v);
}

void Rigidbody::MovePosition(const Vec3& position) {
  if (hasMove_ && object().position() == moveFrom_) {
    // Frames can outnumber physics steps: moves made from the same, not yet stepped pose add
    // up instead of overwriting each other, so a per-frame drive keeps its full speed.
    movePosition_ += position - object().position();
    return;
  }
  // No move yet, or the object was placed elsewhere since: this move counts from here.
  if (!moveRotationSet_) moveRotation_ = object().rotation();
  hasMove_ = true;
  movePosition_ = position;
  moveFrom_ = object().position();
}

void Rigidbody::MoveRotation(const Quat& rotation) {
  if (!hasMove_ || object().position() != moveFrom_) {
    movePosition_ = object().position();
    moveFrom_ = movePosition_;
  }
  hasMove_ = true;
  moveRotation_ = rotation;
  moveRotationSet_ = true;
}

void Rigidbody::SetKinematic(bool kinematic) {
  if (isKinematic == kinematic) return;
  isKinematic = kinematic;
  if (auto* c = object().GetComponent<Collider>(); c && !c->body().IsNull()) {
    PhysicsSystem::Of(world()).SetBodyKind(*c, kinematic ? BodyType::Kinematic : BodyType::Dynamic);
  }
}

namespace {
// Gives the object's colliders bodies of the right kind (static without a live rigid body).
void RebuildColliders(Object& o) {
  for (const auto& c : o.components()) {
    auto* collider = dynamic_cast<Collider*>(c.get());
    if (collider && collider->NeedsRebuild()) collider->Rebuild();
  }
}
}  // namespace

void Rigidbody::OnEnable() { RebuildColliders(object()); }
void Rigidbody::OnDisable() {
  hasMove_ = false;
  // Switched off with its object (a pooled instance) it keeps its colliders' bodies; switched
  // off alone, they become static.
  if (!object().destroyed() && object().activeInHierarchy()) RebuildColliders(object());
}

void RegisterPhysicsComponents() {
  RegisterComponent<BoxCollider>();
  RegisterComponent<SphereCollider>();
  RegisterComponent<CapsuleCollider>();
  RegisterComponent<Rigidbody>();
}

}  // namespace platform
